/*
 * Answers named requests about one result file. api_reply checks the name and the file, then calls
 * the function that builds that part: JSON for all but the samples, which go out as raw doubles.
 * Readers are opened anew for each request, so nothing is kept between calls. Builders report bad
 * input by throwing Refused with a status, and api_reply turns that, or another standard
 * exception, into a JSON reply with an "error" text.
 */
#include "view/api.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "answers/compare.hpp"
#include "answers/journal_list.hpp"
#include "answers/study_summary.hpp"
#include "results/results.hpp"
#include "view/topology.hpp"

namespace ksrun {

namespace {

using nlohmann::json;

// Bad input in a request: a 400 (or `status`) with the message.
struct Refused : std::runtime_error {
  int status;
  Refused(int s, const std::string& what) : std::runtime_error(what), status(s) {}
};

ApiReply json_reply(const json& j) {
  ApiReply r;
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw and lose the whole reply.
  r.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// A number for JSON: NaN and infinities, which JSON has not, as null.
json num(double v) {
  return std::isfinite(v) ? json(v) : json(nullptr);
}

// Only NaN becomes "-", as for the half-width of a single replication; an infinity prints as
// "inf".
std::string g6(double v) {
  return std::isnan(v) ? "-" : fmt::format("{:.6g}", v);
}

// An empty value counts as missing. The reference points into q and lives no longer than it does.
const std::string& need(const ApiQuery& q, const std::string& key) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) throw Refused(400, "the request names no " + key);
  return it->second;
}

double number(const ApiQuery& q, const std::string& key, double otherwise) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return otherwise;
  char* end = nullptr;
  double v = std::strtod(it->second.c_str(), &end);
  // The whole text must be used up, so "5x" is refused. strtod also reads "inf", which passes and
  // leaves a window open; callers that need a finite number check the range themselves.
  if (end != it->second.c_str() + it->second.size() || std::isnan(v)) {
    throw Refused(400, key + " \"" + it->second + "\" is not a number");
  }
  return v;
}

// The reader, on the run the query names (or the file's first).
std::unique_ptr<ResultReader> open_reader(const std::string& path, const ApiQuery& q) {
  // With ec, exists does not throw; a path that cannot be examined gives false and so is answered
  // with 410 as well.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw Refused(410, path + ": the result file is gone (moved or removed while it was served)");
  }
  auto r = std::make_unique<ResultReader>(path);
  auto it = q.find("run");
  if (it != q.end() && !it->second.empty()) r->select_run(it->second);
  return r;
}

// The result refers into stats, so the caller must hold that vector in a variable of its own for
// as long as it uses the row. The id is compared as text: "07" does not find statistic 7.
const StatRow& find_stat(const std::vector<StatRow>& stats, const std::string& id,
                         const std::string& path) {
  for (const StatRow& s : stats) {
    if (std::to_string(s.id) == id) return s;
  }
  throw Refused(404, path + ": the run holds no statistic " + id);
}

json stat_json(const StatRow& s) {
  const kestrom::StatSummary& m = s.summary;
  return {{"id", s.id},
          {"module", s.module},
          {"name", s.name},
          {"label", stat_label(s)},
          {"scope", s.scope},
          {"recording", s.recording},
          {"bucketWidth", s.bucket_width},
          {"kind", s.kind},
          {"unit", s.unit},
          {"description", s.description},
          {"histogram", s.histogram},
          {"count", m.count},
          {"mean", num(m.mean)},
          {"stddev", num(s.stddev)},
          {"min", num(m.min)},
          {"max", num(m.max)},
          {"last", num(m.last)},
          {"timeAverage", num(m.time_average)},
          {"sumPerSecond", num(m.sum_per_second)},
          {"sum", num(m.sum)}};
}

json runs_json(const std::string& path) {
  ResultReader r(path);
  json runs = json::array();
  for (const RunResult& run : read_runs(r)) {
    json axes = json::object();
    for (const auto& [k, v] : run.axes) axes[k] = v;
    runs.push_back({{"id", run.id},
                    {"name", run.name},
                    {"point", run.point},
                    {"axes", axes},
                    {"repetition", run.repetition},
                    {"outcome", run.outcome},
                    {"exitCode", run.exit_code}});
  }
  return {{"file", path}, {"runs", runs}};
}

json run_json(const ResultReader& r) {
  json fields = json::object();
  bool ended = false;
  for (const ResultReader::Field& f : r.run_fields()) {
    fields[f.name] = f.null ? json(nullptr) : json(f.text);
    // A run counts as live until endedAt holds a value; a null field and an absent one mean the
    // same.
    if (f.name == "endedAt" && !f.null) ended = true;
  }
  json attrs = json::object();
  std::string scenario_text;
  for (const auto& [k, v] : r.run_attrs()) {
    // The scenario's text is taken out of the attributes and sent as a member of its own, empty
    // when the run has none.
    if (k == "scenarioText") {
      scenario_text = v;
    } else {
      attrs[k] = v;
    }
  }
  json itervars = json::object();
  for (const auto& [k, v] : r.itervars()) itervars[k] = v;
  json config = json::array();
  // Pairs in an array, not members of an object, so the order and any repeated key survive.
  for (const auto& [k, v] : r.config()) config.push_back({k, v});
  json messages = json::array();
  for (const auto& [source, text] : r.messages()) {
    messages.push_back({{"source", source}, {"text", text}});
  }
  json stats = json::array();
  for (const StatRow& s : r.statistics()) stats.push_back(stat_json(s));
  std::optional<double> reached = r.sim_time();
  std::optional<double> recorded = r.recorded_until();
  return {{"id", r.run_id()},
          {"recordedUntil", recorded ? num(*recorded) : json(nullptr)},
          {"fields", fields},
          {"attributes", attrs},
          {"itervars", itervars},
          {"config", config},
          {"scenarioText", scenario_text},
          {"messages", messages},
          {"statistics", stats},
          {"live", !ended},
          {"simTime", reached ? num(*reached) : json(nullptr)}};
}

// The window's samples, at most `max` of them: past that, each of max/4
// spans keeps its first, lowest, highest and last, in time order.
ApiReply samples_reply(const ResultReader& r, const ApiQuery& q) {
  const std::vector<StatRow> stats = r.statistics();
  const StatRow& s = find_stat(stats, need(q, "stat"), r.path());
  // Statistics recorded another way are refused here, so the reply never passes off an empty body
  // as "no samples in this window".
  if (s.recording != "all") {
    throw Refused(404, r.path() + ": statistic " + std::to_string(s.id) + " (" + stat_label(s) +
                           ") is recorded \"" + s.recording + "\": it has no samples");
  }
  const double inf = std::numeric_limits<double>::infinity();
  double from = number(q, "from", -inf), to = number(q, "to", inf);
  double max_d = number(q, "max", 4000);
  // The lower bound gives at least one span below; the upper one keeps the cast and the size of
  // the span table in range.
  if (!(max_d >= 4 && max_d <= 1e6)) throw Refused(400, "max must be from 4 to 1000000");
  const size_t max = static_cast<size_t>(max_d);
  // Spans over the window as asked, or as far as the run has gone.
  double lo = from, hi = to;
  // lo and hi only lay out the spans; the query below still gets from and to as asked. An open end
  // becomes the time the run has reached, or lo + 1 when that is unknown or not past lo.
  if (!std::isfinite(lo)) lo = 0;
  if (!std::isfinite(hi)) {
    std::optional<double> reached = r.sim_time();
    hi = reached && *reached > lo ? *reached : lo + 1;
  }
  const size_t spans = max / 4;
  struct Span {
    size_t n = 0;
    double t[4], v[4];  // first, lowest, highest, last
  };
  std::vector<Span> span(spans);
  std::vector<double> all;  // while the window holds no more than `max`
  size_t total = 0;
  // One pass does both jobs, since the total is known only at its end: the samples are kept as
  // they are up to max, and every sample also goes into its span. Which of the two is sent is
  // decided afterwards.
  r.samples(s.id, from, to, [&](double t, double v) {
    ++total;
    if (total <= max) {
      all.push_back(t);
      all.push_back(v);
    }
    // For a window of 0 to 10 and max 4000 there are 1000 spans, and t = 2.5 gives f = 0.25 and
    // span 250. Times at or past the ends go to the first or last span.
    double f = (t - lo) / (hi - lo);
    size_t i = f <= 0   ? 0
               : f >= 1 ? spans - 1
                        : static_cast<size_t>(f * static_cast<double>(spans));
    // The min catches a product that rounds up to spans.
    Span& p = span[std::min(i, spans - 1)];
    // The first sample fills all four places, so the comparisons below have something to start
    // from.
    if (p.n++ == 0) {
      for (int k = 0; k < 4; ++k) p.t[k] = t, p.v[k] = v;
      return;
    }
    // Strict comparisons keep the earliest of equal extremes.
    if (v < p.v[1]) p.t[1] = t, p.v[1] = v;
    if (v > p.v[2]) p.t[2] = t, p.v[2] = v;
    // Overwritten by each further sample, so the one delivered last stays.
    p.t[3] = t, p.v[3] = v;
  });
  if (total > max) {
    all.clear();
    for (const Span& p : span) {
      if (p.n == 0) continue;
      // The four in time order, each sample once.
      int order[4] = {0, 1, 2, 3};
      // First and last are already at the ends; only the lowest and the highest can be the wrong
      // way round.
      if (p.t[2] < p.t[1]) std::swap(order[1], order[2]);
      for (int i = 0; i < (p.n == 1 ? 1 : 4); ++i) {
        int k = order[i];
        // One sample may fill several places. Values 5, 3, 1 make the first also the highest and
        // the last also the lowest: the order becomes first, highest, lowest, last, and two
        // samples are sent, not four.
        bool again = i > 0 && p.t[k] == p.t[order[i - 1]] && p.v[k] == p.v[order[i - 1]];
        if (again) continue;
        all.push_back(p.t[k]);
        all.push_back(p.v[k]);
      }
    }
  }
  ApiReply reply;
  reply.type = "application/octet-stream";
  // The body is time and value in turn, each a double in this machine's byte order. An empty
  // window gives an empty body.
  reply.body.resize(all.size() * sizeof(double));
  if (!all.empty()) std::memcpy(reply.body.data(), all.data(), reply.body.size());
  // The count before thinning: when it is above max, the client can tell that the body holds a
  // selection.
  reply.headers["X-Kestrom-Samples"] = std::to_string(total);
  reply.headers["X-Kestrom-Span"] = fmt::format("{} {}", lo, hi);
  return reply;
}

json buckets_json(const ResultReader& r, const ApiQuery& q) {
  const std::vector<StatRow> stats = r.statistics();
  const StatRow& s = find_stat(stats, need(q, "stat"), r.path());
  json rows = json::array();
  r.buckets(s.id, [&](const BucketRow& b) {
    // The order of the values must match "columns" below, by which the client reads them.
    rows.push_back({num(b.start), num(b.count), num(b.sum), num(b.min), num(b.max), num(b.last)});
  });
  return {{"stat", stat_json(s)},
          {"columns", {"start", "count", "sum", "min", "max", "last"}},
          {"rows", rows}};
}

json histogram_json(const ResultReader& r, const ApiQuery& q) {
  const std::vector<StatRow> stats = r.statistics();
  const StatRow& s = find_stat(stats, need(q, "stat"), r.path());
  json bins = json::array();
  for (const HistogramBin& b : r.histogram(s.id)) bins.push_back({num(b.lower_edge), num(b.value)});
  return {{"stat", stat_json(s)}, {"bins", bins}};
}

json study_json(const std::string& path, const ApiQuery& q) {
  // Each replication's value of a statistic: the field asked, or as
  // `results summary` takes it, by the statistic's kind.
  std::optional<StatField> field;
  // With no field asked, the optional stays empty and summarise_points gets no field to go by; a
  // name that stat_field does not know is refused instead of ignored.
  if (auto f = q.find("field"); f != q.end() && !f->second.empty()) {
    field = stat_field(f->second);
    if (!field) throw Refused(400, "field \"" + f->second + "\" is no field of a statistic");
  }
  ResultReader r(path);
  std::vector<RunResult> runs = read_runs(r);
  json points = json::array();
  for (const PointSummary& p : summarise_points(runs, field)) {
    json axes = json::object();
    for (const auto& [k, v] : p.axes) axes[k] = v;
    json stats = json::array();
    for (const auto& [label, m] : p.stats) {
      stats.push_back({{"label", label},
                       {"n", m.n},
                       {"mean", num(m.mean)},
                       {"halfWidth", num(m.half_width)},
                       {"meanText", g6(m.mean)},
                       {"halfWidthText", g6(m.half_width)}});
    }
    points.push_back({{"point", p.point}, {"axes", axes}, {"runs", p.runs}, {"stats", stats}});
  }
  return {{"axes", axis_names(runs)}, {"outcomes", outcome_counts(runs)}, {"points", points}};
}

json compare_json(const std::string& path, const ApiQuery& q) {
  auto f = q.find("field");
  // Unlike study_json, a missing field means "mean" here.
  std::string field_name = f == q.end() || f->second.empty() ? "mean" : f->second;
  std::optional<StatField> field = stat_field(field_name);
  if (!field) throw Refused(400, "field \"" + field_name + "\" is no field of a statistic");
  CompareSide a, b;
  try {
    a = compare_side(path, need(q, "a"), "a");
    b = compare_side(path, need(q, "b"), "b");
  } catch (const std::invalid_argument& e) {
    throw Refused(400, e.what());
  }
  Comparison c = compare_runs(a.runs, b.runs, 0.05, *field);
  json rows = json::array();
  for (const StatComparison& s : c.stats) {
    rows.push_back({{"label", s.label},
                    {"na", s.na},
                    {"nb", s.nb},
                    {"meanA", num(s.mean_a)},
                    {"meanB", num(s.mean_b)},
                    {"diff", num(s.d.diff)},
                    {"halfWidth", num(s.d.half_width)},
                    {"p", num(s.d.p)},
                    {"significant", s.significant}});
  }
  return {{"a", a.what},
          {"b", b.what},
          {"runsA", a.runs.size()},
          {"runsB", b.runs.size()},
          {"paired", c.paired},
          {"tested", c.tested},
          {"stats", rows}};
}

std::vector<std::string> list(const ApiQuery& q, const std::string& key) {
  std::vector<std::string> out;
  auto it = q.find(key);
  if (it == q.end()) return out;
  size_t at = 0;
  // Empty items are dropped: "a,,b," gives "a" and "b". After a final comma, at equals the size;
  // that round finds nothing and ends the loop.
  while (at <= it->second.size()) {
    size_t comma = it->second.find(',', at);
    if (comma == std::string::npos) comma = it->second.size();
    if (comma > at) out.push_back(it->second.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The journal's entries that pass the query, at most `limit` of them, with
// the run's places (each with the modules it joins) to draw them by.
json journal_json(const std::string& path, const ApiQuery& q) {
  auto run = q.find("run");
  JournalReader j(path, run == q.end() ? "" : run->second);
  // A file without a journal is no error: the client gets an ordinary reply with a note to show.
  if (!j.present()) {
    return {{"present", false}, {"note", "run with --journal to see messages"}};
  }
  JournalQuery jq;
  jq.from = number(q, "from", jq.from);
  jq.to = number(q, "to", jq.to);
  jq.formats = list(q, "format");
  jq.modules = list(q, "module");
  for (const std::string& p : list(q, "packet")) jq.packets.push_back(std::stoull(p));
  if (auto s = q.find("subscriber"); s != q.end() && !s->second.empty()) {
    double v = number(q, "subscriber", 0);
    // Whole numbers within 32 signed bits only; this also stops an infinity, which equals its own
    // floor, before the cast.
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) {
      throw Refused(400, "subscriber \"" + s->second + "\" is not an IMSI, TLLI or P-TMSI");
    }
    jq.subscriber = static_cast<int64_t>(v);
  }
  double limit_d = number(q, "limit", 20000);
  if (!(limit_d >= 1 && limit_d <= 500000)) throw Refused(400, "limit must be from 1 to 500000");
  const size_t limit = static_cast<size_t>(limit_d);
  try {
    // Checked apart from the reading so that a fault in the query is answered with 400; left to
    // api_reply's handler it would be 422.
    j.check(jq);
  } catch (const std::exception& e) {
    throw Refused(400, e.what());
  }
  json entries = json::array();
  bool more = false;
  j.each(jq, [&](const JournalEntry& e) {
    // Tested before adding, so more is set only when a further entry passes the query: with limit
    // 2 and exactly two entries it stays false.
    if (entries.size() == limit) {
      more = true;
      return false;
    }
    entries.push_back(journal_entry_json(j, e));
    return true;
  });
  json places = json::array();
  static const char* const kTypes[] = {"output", "input", "link", "radio"};
  for (const kestrom::JournalPlace& p : j.places()) {
    places.push_back({{"name", p.name},
                      {"type", kTypes[p.type & 3]},
                      {"from", j.module_name(p.from)},
                      {"to", j.module_name(p.to)}});
  }
  json formats = json::array();
  for (const JournalFormat& f : j.formats()) formats.push_back(f.name);
  return {{"present", true},       {"count", j.count()}, {"first", j.first_time()},
          {"last", j.last_time()}, {"places", places},   {"formats", formats},
          {"entries", entries},    {"more", more}};
}

// The packets on their way in [from, to]: each copy between the start of
// its transmission on a link or radio channel and its delivery or drop at
// the far end, as [start, end, place, from module, to module, dropped],
// with the names of the places and modules they index. A transmission
// that started up to `reach` seconds before the window is found.
json flights_json(const std::string& path, const ApiQuery& q) {
  auto run = q.find("run");
  JournalReader j(path, run == q.end() ? "" : run->second);
  if (!j.present()) return {{"present", false}, {"note", "run with --journal to see messages"}};
  const double from = number(q, "from", 0), to = number(q, "to", from + 10);
  const double reach = number(q, "reach", 1);
  double limit_d = number(q, "limit", 100000);
  if (!(to >= from) || !(reach >= 0))
    throw Refused(400, "the window must not end before it starts");
  if (!(limit_d >= 1 && limit_d <= 1e6)) throw Refused(400, "limit must be from 1 to 1000000");
  const size_t limit = static_cast<size_t>(limit_d);
  JournalQuery jq;
  // Reading starts early to learn of transmissions already under way. With from 10 and reach 1,
  // one begun at 9.6 and delivered at 10.2 is found; one begun at 8.5 is not, and its delivery is
  // left out.
  jq.from = from - reach;
  jq.to = to;
  // Per packet of the window: its transmission's start and place; per
  // copy, its original (a radio's copies share its transmission).
  std::map<uint64_t, std::pair<double, int32_t>> start;
  std::map<uint64_t, uint64_t> copied;
  json flights = json::array();
  bool more = false;
  j.each(jq, [&](const JournalEntry& e) {
    using K = kestrom::JournalKind;
    if (e.kind == K::kCopy) {
      copied[e.packet] = e.parent;
    } else if (e.kind == K::kTxStart) {
      // Overwritten by each new transmission, so a packet sent on over several links is paired
      // with its latest start. This relies on the entries coming in time order.
      start[e.packet] = {e.time, e.place};
    } else if (e.kind == K::kDeliver || e.kind == K::kDrop) {
      auto s = start.find(e.packet);
      // The packet's own start comes first; only without one is its original's used, and only one
      // step back, not through a copy of a copy.
      if (s == start.end()) {
        auto c = copied.find(e.packet);
        if (c != copied.end()) s = start.find(c->second);
      }
      // Deliveries before the window were read only because of reach, and those without a place
      // have no far end to draw.
      if (s != start.end() && e.time >= from && e.place >= 0) {
        if (flights.size() == limit) {
          more = true;
          return false;
        }
        // -1 stands for a transmission recorded without a place.
        const int32_t sender = s->second.second >= 0 ? j.place(s->second.second).from : -1;
        flights.push_back({s->second.first, e.time, e.place, sender, j.place(e.place).to,
                           e.kind == K::kDrop ? 1 : 0});
      }
    }
    return true;
  });
  // Flights carry indexes into this list and into the modules, so it keeps every place in the
  // reader's order.
  json places = json::array();
  for (const kestrom::JournalPlace& p : j.places()) places.push_back(p.name);
  return {{"present", true},
          {"places", places},
          {"modules", j.modules()},
          {"flights", flights},
          {"more", more}};
}

}  // namespace

ApiReply api_reply(const std::string& path, const std::string& name, const ApiQuery& q) {
  try {
    if (name == "runs") {
      // Opened only for its checks and dropped at once: a vanished file is answered with 410
      // before the builder opens its own reader. For the journal, the query is passed too, so the
      // run it names is selected as well.
      open_reader(path, {});
      return json_reply(runs_json(path));
    }
    if (name == "study") {
      open_reader(path, {});
      return json_reply(study_json(path, q));
    }
    if (name == "compare") {
      open_reader(path, {});
      return json_reply(compare_json(path, q));
    }
    if (name == "journal" || name == "flights") {
      open_reader(path, q);
      return json_reply(name == "journal" ? journal_json(path, q) : flights_json(path, q));
    }
    static const char* const kPerRun[] = {"run", "topology", "samples", "buckets", "histogram"};
    // Tested before the file is opened, so an unknown name gives 404 even when the file is gone.
    if (std::find(std::begin(kPerRun), std::end(kPerRun), name) == std::end(kPerRun)) {
      throw Refused(404, "no such part of the API: " + name);
    }
    std::unique_ptr<ResultReader> r = open_reader(path, q);
    if (name == "run") return json_reply(run_json(*r));
    if (name == "topology") return json_reply(topology_json(*r));
    if (name == "samples") return samples_reply(*r, q);
    if (name == "buckets") return json_reply(buckets_json(*r, q));
    // Whatever is left of kPerRun lands here. A name added to that table needs its own branch
    // above, or it is answered with a histogram.
    return json_reply(histogram_json(*r, q));
  } catch (const Refused& e) {
    ApiReply reply = json_reply({{"error", e.what()}});
    reply.status = e.status;
    return reply;
  } catch (const std::exception& e) {
    // The file's own faults (not a result file, an unknown layout, a
    // damaged chunk), as the reader words them.
    ApiReply reply = json_reply({{"error", e.what()}});
    reply.status = 422;
    return reply;
  }
}

}  // namespace ksrun
