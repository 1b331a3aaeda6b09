/*
 * Writes the contents of a result file as CSV, JSON, a long form or a study table, to a stream, a
 * file or a directory. Most exports go through with_reader, which opens the file, selects a run
 * and hands the reader to a callback; the study export instead loads its runs first and writes
 * afterwards. long_rows flattens statistics into rows for both the CSV and the JSON writer, so the
 * two agree on what a row is. In CSV, text from the file passes through csv_field and doubles
 * through real. Failures end as a message on `err` and a nonzero return.
 */
#include "answers/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "answers/study_results.hpp"
#include "answers/study_summary.hpp"
#include "results/results.hpp"
#include "text/utf8.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;
// Also returned when the output cannot be opened or written, so a caller tells the cases apart
// only by the message.
constexpr int kBadInput = 2;

std::string real(double v) {
  // 17 significant digits are enough for any double to read back as the same value; the price is
  // that 0.1 comes out as 0.10000000000000001.
  return fmt::format("{:.17g}", v);
}

// One value of the long format.
struct Row {
  // A reference into the list long_rows is walking: a Row is good only during the callback and
  // must not be kept.
  const StatRow& stat;
  const char* kind;  // "summary", "sample" or "bucket"
  // When false, `time` is a mere 0 and the writers leave the time empty (CSV) or null (JSON).
  bool has_time;
  double time;
  const char* field;
  double value;
};

// Calls `each` for every summary value, sample and bucket value of the file.
void long_rows(const ResultReader& r, const std::function<void(const Row&)>& each) {
  for (const StatRow& s : r.statistics()) {
    const kestrom::StatSummary& m = s.summary;
    // Count and sum are given even for a statistic without values, where both have a meaning; the
    // fields below would only be placeholders then, so they are left out.
    each(Row{s, "summary", false, 0, "count", static_cast<double>(m.count)});
    each(Row{s, "summary", false, 0, "sum", m.sum});
    if (m.count > 0) {
      each(Row{s, "summary", false, 0, "min", m.min});
      each(Row{s, "summary", false, 0, "max", m.max});
      each(Row{s, "summary", false, 0, "mean", m.mean});
      each(Row{s, "summary", false, 0, "timeAverage", m.time_average});
      each(Row{s, "summary", false, 0, "last", m.last});
      each(Row{s, "summary", false, 0, "sumPerSecond", m.sum_per_second});
    }
    r.samples(s.id, [&](double t, double v) { each(Row{s, "sample", true, t, "value", v}); });
    r.buckets(s.id, [&](const BucketRow& b) {
      each(Row{s, "bucket", true, b.start, "count", b.count});
      each(Row{s, "bucket", true, b.start, "sum", b.sum});
      each(Row{s, "bucket", true, b.start, "min", b.min});
      each(Row{s, "bucket", true, b.start, "max", b.max});
      each(Row{s, "bucket", true, b.start, "last", b.last});
    });
  }
}

void write_long_csv(const ResultReader& r, std::ostream& os) {
  os << "module,statistic,kind,time,field,value\n";
  // A summary row has an empty time between its two commas, as in "net.q,len,summary,,count,3"; a
  // sample row reads "net.q,len,sample,0.5,value,3".
  long_rows(r, [&](const Row& row) {
    os << csv_field(row.stat.module) << ',' << csv_field(row.stat.name) << ',' << row.kind << ','
       << (row.has_time ? real(row.time) : "") << ',' << row.field << ',' << real(row.value)
       << '\n';
  });
}

// JSON of whatever the file holds: a byte that is not UTF-8 as U+FFFD,
// and a number that is not finite as null, as JSON has no word for it.
std::string dumped(const nlohmann::json& j) {
  // The indent of -1 keeps each value on one line, which gives the row, log and message lists one
  // entry per line.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A number of the run table, from SQLite's text of it.
nlohmann::json number_json(const std::string& text) {
  const char* end = text.data() + text.size();
  int64_t i = 0;
  // Integers are tried first, as a double would lose digits beyond 2^53. The parse must use up the
  // whole text: "1.5" stops at the point and falls through to the double, and so does an integer
  // too large for 64 bits.
  if (auto [p, ec] = std::from_chars(text.data(), end, i); ec == std::errc() && p == end) {
    return i;
  }
  double d = 0;
  if (auto [p, ec] = std::from_chars(text.data(), end, d); ec == std::errc() && p == end) {
    return d;
  }
  // Neither kind of number fits the whole text, an empty one included: it stays a string rather
  // than being lost.
  return text;
}

void write_json(const ResultReader& r, std::ostream& os) {
  using nlohmann::json;
  json run = json::object();
  for (const auto& f : r.run_fields()) {
    // Null is tested before numeric, so that a missing number becomes null and not a string of
    // whatever text came with it.
    run[f.name] = f.null ? json(nullptr) : f.numeric ? number_json(f.text) : json(f.text);
  }
  json attrs = json::object();
  for (const auto& [k, v] : r.run_attrs()) attrs[k] = v;
  // A list of key and value pairs, not an object: it keeps the order of the settings and any key
  // that occurs twice, which an object would merge.
  json config = json::array();
  for (const auto& [k, v] : r.config()) config.push_back({{"key", k}, {"value", v}});
  json scalars = json::array();
  for (const ScalarRow& sc : r.scalars()) {
    json attrs_of = json::object();
    for (const auto& [k, v] : sc.attrs) attrs_of[k] = v;
    scalars.push_back({{"module", sc.module},
                       {"name", sc.name},
                       {"value", sc.value ? json(*sc.value) : json(nullptr)},
                       {"attributes", attrs_of}});
  }
  os << "{\n\"run\": " << dumped(run) << ",\n\"attributes\": " << dumped(attrs)
     << ",\n\"config\": " << dumped(config) << ",\n\"scalars\": " << dumped(scalars)
     << ",\n\"rows\": [";
  // Rows are written one by one: a long run has millions of them.
  bool first = true;
  // The separator goes before each element but the first, since the callback cannot know which row
  // is the last; with no rows the list is still valid JSON. `first` is set again for each list
  // below.
  long_rows(r, [&](const Row& row) {
    json j = {{"module", row.stat.module}, {"statistic", row.stat.name},
              {"kind", row.kind},          {"time", row.has_time ? json(row.time) : json(nullptr)},
              {"field", row.field},        {"value", row.value}};
    os << (first ? "\n" : ",\n") << dumped(j);
    first = false;
  });
  os << "\n],\n\"log\": [";
  first = true;
  for (const auto& e : r.log()) {
    json j = {{"time", e.time},
              {"module", e.module},
              {"category", e.category},
              {"subcategory", e.subcategory},
              {"text", e.text}};
    os << (first ? "\n" : ",\n") << dumped(j);
    first = false;
  }
  os << "\n],\n\"messages\": [";
  first = true;
  for (const auto& [src, text] : r.messages()) {
    os << (first ? "\n" : ",\n") << dumped(json({{"source", src}, {"text", text}}));
    first = false;
  }
  os << "\n]\n}\n";
}

// Where an export goes: `out` for no path or "-", else the file `path`
// opened in `f`; nullptr, said on `err`, when it cannot be written.
std::ostream* output(const std::string& path, std::ostream& out, std::ofstream& f,
                     std::ostream& err) {
  // The pointer returned refers to `out` or `f`, so both must outlive its use.
  if (path.empty() || path == "-") return &out;
  // Binary mode keeps "\n" as it is on platforms that would turn it into "\r\n". An existing file
  // is emptied here.
  f.open(path, std::ios::binary);
  if (f) return &f;
  err << "kestrom: " << path << ": cannot write\n";
  return nullptr;
}

}  // namespace

// The return value is the body's, or kBadInput when the file is absent, the choice of run is
// refused or something throws. The try block covers the body as well, so an exception in the
// middle of an export is reported the same way, with the output written so far left behind.
int with_reader(const std::string& file, const std::string& run, bool every_run, std::ostream& err,
                const std::function<int(ResultReader&, bool last)>& body) {
  if (!result_file_there(file, err)) return kBadInput;
  try {
    ResultReader r(file);
    if (!run.empty()) {
      r.select_run(run);
      // A run chosen by name or id is the only one, hence also the last, even when `every_run` is
      // set.
      return body(r, true);
    }
    std::vector<RunSummary> runs = r.runs();
    if (runs.size() > 1 && !every_run) {
      std::string list;
      for (const RunSummary& s : runs) list += "\n  " + std::to_string(s.id) + "  " + s.name;
      err << "kestrom: " << file << " holds " << runs.size()
          << " runs: choose one with --run (runId or runName), or export them all with --format "
             "long:"
          << list << "\n";
      return kBadInput;
    }
    int rc = kOk;
    // The first body to return nonzero ends the loop, and its code is the result. For a file
    // without runs the body is never called and the result is kOk.
    for (size_t i = 0; i < runs.size() && rc == kOk; ++i) {
      r.select_run(std::to_string(runs[i].id));
      rc = body(r, i + 1 == runs.size());
    }
    return rc;
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

namespace {

// The test for a separator relies on real never returning an empty text. No values give an empty
// field.
std::string joined(const std::vector<double>& v) {
  std::string out;
  for (double x : v) {
    if (!out.empty()) out += ' ';
    out += real(x);
  }
  return out;
}

// OMNeT++'s long form: one row per run attribute, setting, scalar,
// statistic or vector (its samples as space-separated lists), and one per
// attribute of a result after it. Buckets come as one row per field.
void write_long_form_header(std::ostream& os) {
  // Kept apart from the rows because several runs share one header. It has 17 columns, so each row
  // below needs 16 commas outside quotes; a new column means recounting the runs of commas in
  // every row type.
  os << "run,type,module,name,attrname,attrvalue,value,count,sumweights,mean,stddev,min,max,"
        "vectime,vecvalue,binedges,binvalues\n";
}

void write_long_form(const ResultReader& r, std::ostream& os) {
  std::string run;
  for (const auto& f : r.run_fields()) {
    if (f.name == "runName") run = f.text;
  }
  // Quoted once and put before each row of the run, so that rows of several runs in one output can
  // be told apart.
  const std::string head = csv_field(run) + ",";
  auto attr_row = [&](const char* type, const std::string& module, const std::string& name,
                      const std::string& k, const std::string& v) {
    // Six fields are filled, up to attrvalue; the eleven commas stand for the eleven empty columns
    // from value on.
    os << head << type << ',' << csv_field(module) << ',' << csv_field(name) << ',' << csv_field(k)
       << ',' << csv_field(v) << ",,,,,,,,,,,\n";
  };
  for (const auto& [k, v] : r.run_attrs()) attr_row("runattr", "", "", k, v);
  for (const auto& [k, v] : r.itervars()) attr_row("itervar", "", "", k, v);
  for (const auto& [k, v] : r.config()) attr_row("config", "", "", k, v);
  for (const ScalarRow& sc : r.scalars()) {
    os << head << "scalar," << csv_field(sc.module) << ',' << csv_field(sc.name) << ",,,"
       << (sc.value ? real(*sc.value) : "") << ",,,,,,,,,,\n";
    for (const auto& [k, v] : sc.attrs) attr_row("attr", sc.module, sc.name, k, v);
  }
  for (const StatRow& s : r.statistics()) {
    const kestrom::StatSummary& m = s.summary;
    std::vector<double> edges, counts;
    // Rows with lower edges 0, 10 and 20 give the edges "0 10 20" and, after the pop below, two
    // counts: one more edge than bins.
    for (const HistogramBin& b : r.histogram(s.id)) {
      edges.push_back(b.lower_edge);
      counts.push_back(b.value);
    }
    // The last row is the upper edge alone.
    if (!counts.empty()) counts.pop_back();
    // Without values the count is still written as 0, while mean, stddev, min and max stay empty
    // instead of showing a misleading 0.
    bool any = m.count > 0;
    os << head << (s.histogram ? "histogram," : "statistic,") << csv_field(s.module) << ','
       << csv_field(s.name) << ",,,," << m.count << ",," << (any ? real(m.mean) : "") << ','
       << (any ? real(s.stddev) : "") << ',' << (any ? real(m.min) : "") << ','
       << (any ? real(m.max) : "") << ",,," << joined(edges) << ',' << joined(counts) << '\n';
    attr_row("attr", s.module, s.name, "recording", s.recording);
    attr_row("attr", s.module, s.name, "scope", s.scope);
    attr_row("attr", s.module, s.name, "timeAverage", any ? real(m.time_average) : "");
    attr_row("attr", s.module, s.name, "sumPerSecond", real(m.sum_per_second));
    if (s.recording == "all") {
      // Streamed: a vector may hold millions of samples.
      os << head << "vector," << csv_field(s.module) << ',' << csv_field(s.name) << ",,,,,,,,,,";
      // The times column comes before the values column, but the samples are visited once, as
      // pairs. Times therefore go straight out while the values' text is gathered here: samples
      // (0, 5) and (1, 7) become "0 1,5 7". Memory grows with this one text only.
      std::string values;
      bool first = true;
      r.samples(s.id, [&](double t, double v) {
        if (!first) {
          os << ' ';
          values += ' ';
        }
        os << real(t);
        values += real(v);
        first = false;
      });
      os << ',' << values << ",,\n";
    } else if (s.recording == "buckets") {
      // One pass over the buckets fills five lists parallel to `starts`. The index into `f` must
      // match the order of kFields below.
      std::vector<double> starts, f[5];
      r.buckets(s.id, [&](const BucketRow& b) {
        starts.push_back(b.start);
        f[0].push_back(b.count);
        f[1].push_back(b.sum);
        f[2].push_back(b.min);
        f[3].push_back(b.max);
        f[4].push_back(b.last);
      });
      static const char* const kFields[5] = {"count", "sum", "min", "max", "last"};
      for (int i = 0; i < 5; ++i) {
        // The bucket field's name goes in the attrname column, and each of the five rows repeats
        // the start times in vectime.
        os << head << "bucket," << csv_field(s.module) << ',' << csv_field(s.name) << ','
           << kFields[i] << ",,,,,,,,," << joined(starts) << ',' << joined(f[i]) << ",,\n";
      }
    }
  }
}

}  // namespace

std::string csv_field(const std::string& text) {
  // UTF-8 whatever the file held, and no NUL, at which pandas cuts a field.
  std::string s = valid_utf8(text, true);
  // Only a comma, a quote or a line break forces quoting. Inside the quotes a quote is doubled:
  // a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

int results_export(const std::string& file, const std::string& format, const std::string& out_path,
                   const std::string& run, std::ostream& out, std::ostream& err) {
  // `run` is not passed on: a study table covers the runs of the whole file.
  if (format == "study") return export_study(file, out_path, out, err);
  if (format != "csv" && format != "json" && format != "long") {
    err << "kestrom: --format " << format << ": expected csv, json, long or study\n";
    return kBadInput;
  }
  // The stream and its state live outside the callback, which is called once per run in the long
  // form and has to go on in the same output.
  std::ofstream f;
  std::ostream* os = &out;
  bool opened = false;
  return with_reader(file, run, format == "long", err, [&](const ResultReader& r, bool last) {
    // Opened on the first call, not before with_reader: by then the file has been read and the run
    // accepted, so a refused request leaves an existing output file untouched. It must happen once
    // only, as a second open would fail on the open stream.
    if (!opened) {
      os = output(out_path, out, f, err);
      if (os == nullptr) return kBadInput;
      if (format == "long") write_long_form_header(*os);
      opened = true;
    }
    if (format == "csv") {
      write_long_csv(r, *os);
    } else if (format == "json") {
      write_json(r, *os);
    } else {
      write_long_form(r, *os);
    }
    if (!last) return kOk;
    // Flushed before the test, since an error on bytes still in the buffer would otherwise go
    // unnoticed. A stream stays failed once a write has failed, so testing after the last run also
    // catches errors of earlier ones.
    os->flush();
    if (!*os) {
      err << "kestrom: " << (out_path.empty() ? "standard output" : out_path) << ": write failed\n";
      return kBadInput;
    }
    return kOk;
  });
}

int export_study(const std::string& file, const std::string& out_path, std::ostream& out,
                 std::ostream& err) {
  if (!result_file_there(file, err)) return kBadInput;
  std::vector<RunResult> runs;
  try {
    ResultReader r(file);
    // Read in full before the output is opened: the header needs the axis names of all the runs,
    // and a read error leaves an existing output file alone.
    runs = read_runs(r);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
  static const std::vector<std::string> kFixed = {
      "runId", "runName", "outcome", "exitCode", "seed", "repetition",  "module",       "statistic",
      "count", "mean",    "stddev",  "min",      "max",  "timeAverage", "sumPerSecond", "last"};
  // An axis named as a fixed column would make two columns of one name.
  std::vector<std::string> axes = axis_names(runs), columns;
  // `columns` runs parallel to `axes`: headings come from the first, lookups use the second. An
  // axis "seed" is headed "axis_seed" but still looked up as "seed".
  for (const std::string& a : axes) {
    bool taken = std::find(kFixed.begin(), kFixed.end(), a) != kFixed.end();
    columns.push_back(taken ? "axis_" + a : a);
  }
  std::ofstream f;
  std::ostream* os = output(out_path, out, f, err);
  if (os == nullptr) return kBadInput;
  // The run's columns first, its axes next, then the statistic's.
  for (size_t i = 0; i < 6; ++i) *os << kFixed[i] << ',';
  for (const std::string& c : columns) *os << csv_field(c) << ',';
  for (size_t i = 6; i < kFixed.size(); ++i)
    *os << kFixed[i] << (i + 1 < kFixed.size() ? "," : "\n");
  for (const RunResult& run : runs) {
    // The part common to the run's rows, built once. It ends in a comma, ready for the module. A
    // run without statistics writes no row.
    std::string head = std::to_string(run.id) + ',' + csv_field(run.name) + ',' +
                       csv_field(run.outcome) + ',' + std::to_string(run.exit_code) + ',' +
                       csv_field(run.seed) + ',' + std::to_string(run.repetition) + ',';
    for (const std::string& a : axes) {
      // A run that lacks this axis gets an empty field, which keeps the later columns in place.
      const std::string* v = run.axis(a);
      head += (v ? csv_field(*v) : "") + ',';
    }
    for (const StatRow& s : run.stats) {
      const kestrom::StatSummary& m = s.summary;
      *os << head << csv_field(s.module) << ',' << csv_field(s.name) << ',' << m.count;
      // No values: empty fields, which pandas and R read as missing.
      if (m.count > 0) {
        // Seven values in the order of kFixed from "mean" to "last"; the branch without values
        // writes seven commas to match.
        for (double v : {m.mean, s.stddev, m.min, m.max, m.time_average, m.sum_per_second, m.last})
          *os << ',' << real(v);
        *os << '\n';
      } else {
        *os << ",,,,,,,\n";
      }
    }
  }
  os->flush();
  if (!*os) {
    err << "kestrom: " << (out_path.empty() ? "standard output" : out_path) << ": write failed\n";
    return kBadInput;
  }
  return kOk;
}

int export_csv_dir(const std::string& file, const std::string& dir, const std::string& run,
                   std::ostream& err) {
  // With `every_run` false the body runs for one run at most, so its `last` flag carries no news
  // and is ignored.
  return with_reader(file, run, false, err, [&](const ResultReader& r, bool) {
    std::error_code ec;
    // The error code is not looked at: a directory that could not be made shows up as the first
    // file that fails to open, with its path in the message.
    std::filesystem::create_directories(dir, ec);
    auto open = [&](const char* name, std::ofstream& f) {
      std::string p = (std::filesystem::path(dir) / name).string();
      f.open(p, std::ios::binary);
      if (!f) err << "kestrom: " << p << ": cannot write\n";
      return static_cast<bool>(f);
    };
    std::ofstream runs, config, stats, scalars, log, msgs;
    // The files are opened together before any row is written, and the first failure stops the
    // rest, so there is one message and no half-filled set of tables, though files opened earlier
    // remain, empty.
    if (!open("run.csv", runs) || !open("config.csv", config) || !open("statistics.csv", stats) ||
        !open("scalars.csv", scalars) || !open("log.csv", log) || !open("messages.csv", msgs)) {
      return kBadInput;
    }
    runs << "field,value\n";
    for (const auto& f : r.run_fields())
      runs << csv_field(f.name) << ',' << csv_field(f.text) << '\n';
    // Attributes follow the run's own fields in the same two columns, with nothing to mark where
    // they begin.
    for (const auto& [k, v] : r.run_attrs()) runs << csv_field(k) << ',' << csv_field(v) << '\n';
    scalars << "module,name,value\n";
    for (const ScalarRow& sc : r.scalars()) {
      scalars << csv_field(sc.module) << ',' << csv_field(sc.name) << ','
              << (sc.value ? real(*sc.value) : "") << '\n';
    }
    config << "key,value\n";
    for (const auto& [k, v] : r.config()) config << csv_field(k) << ',' << csv_field(v) << '\n';
    write_long_csv(r, stats);
    log << "time,module,category,subcategory,text\n";
    for (const auto& e : r.log()) {
      log << real(e.time) << ',' << csv_field(e.module) << ',' << csv_field(e.category) << ','
          << csv_field(e.subcategory) << ',' << csv_field(e.text) << '\n';
    }
    msgs << "source,text\n";
    for (const auto& [src, text] : r.messages())
      msgs << csv_field(src) << ',' << csv_field(text) << '\n';
    return kOk;
  });
}

}  // namespace ksrun
