/*
 * Reads a result file and writes it out as a readable summary, as one CSV or JSON stream, or as a
 * directory of CSV files. The three entry points do their work inside with_reader, which opens the
 * file and turns exceptions into a message and an exit code. Statistics reach both export formats
 * through long_rows, which flattens summaries, samples and buckets into rows of one value each, so
 * CSV and JSON carry the same rows in the same order.
 */
#include "export.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>

#include "results.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;
// Also the answer when an output cannot be opened or written, not just when the result file is at
// fault.
constexpr int kBadInput = 2;

// Seventeen significant digits let a double be read back to exactly the same value, at the price
// of longer text: 0.1 comes out as 0.10000000000000001.
std::string real(double v) {
  return fmt::format("{:.17g}", v);
}

// One value of the long format.
struct Row {
  // A reference into the list that long_rows is walking, so a callback must use the row at once
  // and not keep it.
  const StatRow& stat;
  const char* kind;  // "summary", "sample" or "bucket"
  // When false, time is just a filler 0, and the writers put an empty CSV field or a JSON null in
  // its place.
  bool has_time;
  double time;
  const char* field;
  double value;
};

// Calls `each` for every summary value, sample and bucket value of the file.
void long_rows(const ResultReader& r, const std::function<void(const Row&)>& each) {
  for (const StatRow& s : r.statistics()) {
    const kestrom::StatSummary& m = s.summary;
    each(Row{s, "summary", false, 0, "count", static_cast<double>(m.count)});
    each(Row{s, "summary", false, 0, "sum", m.sum});
    // With no values there is no minimum, mean or last value to report. Such a statistic still
    // shows up with its count and sum rows, while one with values gets eight summary rows.
    if (m.count > 0) {
      each(Row{s, "summary", false, 0, "min", m.min});
      each(Row{s, "summary", false, 0, "max", m.max});
      each(Row{s, "summary", false, 0, "mean", m.mean});
      each(Row{s, "summary", false, 0, "timeAverage", m.time_average});
      each(Row{s, "summary", false, 0, "last", m.last});
      each(Row{s, "summary", false, 0, "sumPerSecond", m.sum_per_second});
    }
    r.samples(s.id, [&](double t, double v) { each(Row{s, "sample", true, t, "value", v}); });
    // Each bucket becomes five rows that share its start as their time, so a reader puts a bucket
    // together again by module, statistic and time.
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
  long_rows(r, [&](const Row& row) {
    // Module and statistic names may hold commas or quotes and go through csv_field; kind and
    // field are fixed words from long_rows that need no quoting.
    os << csv_field(row.stat.module) << ',' << csv_field(row.stat.name) << ',' << row.kind << ','
       << (row.has_time ? real(row.time) : "") << ',' << row.field << ',' << real(row.value)
       << '\n';
  });
}

// Writes the outer object by hand and uses the JSON library for the pieces, so the large arrays
// are never held in memory as one JSON value.
void write_json(const ResultReader& r, std::ostream& os) {
  using nlohmann::json;
  json run = json::object();
  for (const auto& f : r.run_fields()) {
    // Numeric fields are parsed so that they come out as JSON numbers and not as strings. Text
    // that is not valid JSON throws here, before anything has been written to os, and with_reader
    // reports it.
    run[f.name] = f.null ? json(nullptr) : f.numeric ? json::parse(f.text) : json(f.text);
  }
  json attrs = json::object();
  for (const auto& [k, v] : r.run_attrs()) attrs[k] = v;
  json config = json::array();
  // An array of pairs keeps the order of the entries and any repeated key, which an object would
  // not.
  for (const auto& [k, v] : r.config()) config.push_back({{"key", k}, {"value", v}});
  os << "{\n\"run\": " << run.dump() << ",\n\"attributes\": " << attrs.dump()
     << ",\n\"config\": " << config.dump() << ",\n\"rows\": [";
  // Rows are written one by one: a long run has millions of them.
  bool first = true;
  long_rows(r, [&](const Row& row) {
    json j = {{"module", row.stat.module}, {"statistic", row.stat.name},
              {"kind", row.kind},          {"time", row.has_time ? json(row.time) : json(nullptr)},
              {"field", row.field},        {"value", row.value}};
    // The separator goes before each item, so there is no trailing comma and an empty list still
    // closes as valid JSON. A value that is not finite is dumped as null, where the CSV has nan or
    // inf.
    os << (first ? "\n" : ",\n") << j.dump();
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
    os << (first ? "\n" : ",\n") << j.dump();
    first = false;
  }
  os << "\n],\n\"messages\": [";
  first = true;
  for (const auto& [src, text] : r.messages()) {
    os << (first ? "\n" : ",\n") << json({{"source", src}, {"text", text}}).dump();
    first = false;
  }
  os << "\n]\n}\n";
}

// Runs `body` on the file, turning read errors into a message and exit 2.
int with_reader(const std::string& file, std::ostream& err,
                const std::function<int(const ResultReader&)>& body) {
  std::error_code ec;
  // The error_code form does not throw, so a missing path, a directory and an unreadable path all
  // get the same message.
  if (!std::filesystem::is_regular_file(file, ec)) {
    err << "kestrom: " << file << ": no such result file\n";
    return kBadInput;
  }
  try {
    ResultReader r(file);
    // The body runs inside the try, so an exception while reading rows or writing output ends in
    // the same way as one from opening the file.
    return body(r);
  } catch (const std::exception& e) {
    err << "kestrom: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a,"b" becomes "a,""b""". Other text, the empty string included, is returned unchanged.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

int results_summary(const std::string& file, std::ostream& out, std::ostream& err) {
  return with_reader(file, err, [&](const ResultReader& r) {
    out << "run\n";
    for (const auto& f : r.run_fields()) out << fmt::format("  {:<14} {}\n", f.name, f.text);
    for (const auto& [k, v] : r.run_attrs()) {
      // Left out of the summary only; the JSON export and run.csv still carry this attribute.
      if (k != "scenarioText") out << fmt::format("  {:<14} {}\n", k, v);
    }
    std::vector<StatRow> stats = r.statistics();
    // Starts at the length of the heading "statistic", then grows to the longest label. The label
    // must be built here just as in the loop below, or the columns drift apart.
    size_t w = 9;
    for (const StatRow& s : stats) {
      w = std::max(w, (s.module.empty() ? s.name : s.module + ": " + s.name).size());
    }
    out << fmt::format("\n{:<{}}  {:>9} {:>11} {:>11} {:>11} {:>11} {:>11}  {}\n", "statistic", w,
                       "count", "mean", "min", "max", "time avg", "sum/sec", "recorded");
    for (const StatRow& s : stats) {
      std::string label = s.module.empty() ? s.name : s.module + ": " + s.name;
      std::string rec =
          s.recording == "buckets" ? fmt::format("buckets of {:g} s", s.bucket_width) : s.recording;
      const kestrom::StatSummary& m = s.summary;
      if (m.count == 0) {
        // The blank of 59 spans the five number columns after count: five times 11 characters plus
        // the four spaces between them.
        out << fmt::format("{:<{}}  {:>9} {:>59}  {}\n", label, w, 0, "", rec);
        continue;
      }
      out << fmt::format("{:<{}}  {:>9} {:>11.6g} {:>11.6g} {:>11.6g} {:>11.6g} {:>11.6g}  {}\n",
                         label, w, m.count, m.mean, m.min, m.max, m.time_average, m.sum_per_second,
                         rec);
    }
    auto msgs = r.messages();
    if (!msgs.empty()) {
      out << "\nmessages\n";
      for (const auto& [src, text] : msgs) out << "  [" << src << "] " << text << "\n";
    }
    out << "\nlog entries: " << r.log().size() << "\n";
    return kOk;
  });
}

int results_export(const std::string& file, const std::string& format, const std::string& out_path,
                   std::ostream& out, std::ostream& err) {
  // Checked before any file is touched, so a mistyped format leaves an existing output file as it
  // was.
  if (format != "csv" && format != "json") {
    err << "kestrom: --format " << format << ": expected csv or json\n";
    return kBadInput;
  }
  return with_reader(file, err, [&](const ResultReader& r) {
    std::ofstream f;
    std::ostream* os = &out;
    if (!out_path.empty() && out_path != "-") {
      // Opening empties an existing file, and it happens only once the result file has been opened
      // for reading. Binary mode keeps line ends as a plain newline on every platform.
      f.open(out_path, std::ios::binary);
      if (!f) {
        err << "kestrom: " << out_path << ": cannot write\n";
        return kBadInput;
      }
      os = &f;
    }
    if (format == "csv") {
      write_long_csv(r, *os);
    } else {
      write_json(r, *os);
    }
    // Buffered output may fail only when it is pushed out, so the flush has to come before the
    // stream is tested.
    os->flush();
    if (!*os) {
      err << "kestrom: " << (out_path.empty() ? "standard output" : out_path) << ": write failed\n";
      return kBadInput;
    }
    return kOk;
  });
}

int export_csv_dir(const std::string& file, const std::string& dir, std::ostream& err) {
  return with_reader(file, err, [&](const ResultReader& r) {
    std::error_code ec;
    // The error code is not looked at here: if the directory cannot be made, the first open below
    // fails and names the path.
    std::filesystem::create_directories(dir, ec);
    auto open = [&](const char* name, std::ofstream& f) {
      std::string p = (std::filesystem::path(dir) / name).string();
      f.open(p, std::ios::binary);
      if (!f) err << "kestrom: " << p << ": cannot write\n";
      return static_cast<bool>(f);
    };
    std::ofstream run, config, stats, log, msgs;
    // Opening stops at the first failure, so files opened before it are left behind empty.
    if (!open("run.csv", run) || !open("config.csv", config) || !open("statistics.csv", stats) ||
        !open("log.csv", log) || !open("messages.csv", msgs)) {
      return kBadInput;
    }
    run << "field,value\n";
    for (const auto& f : r.run_fields())
      run << csv_field(f.name) << ',' << csv_field(f.text) << '\n';
    // Attributes follow the run fields in the same two columns, with nothing to mark where one
    // group ends.
    for (const auto& [k, v] : r.run_attrs()) run << csv_field(k) << ',' << csv_field(v) << '\n';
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
