/*
 * Turns a result file into one RunResult per run and answers what the study commands ask of them.
 * read_runs does the reading; the value, label and filter functions then work on the rows in
 * memory. A statistic's value is found by its label and taken through field_value, with
 * default_field choosing the field when the user names none. Axis values stay text throughout, and
 * same_value compares them as numbers only when the texts differ.
 */
#include "answers/study_results.hpp"

#include "results/reader_checks.hpp"

#include <charconv>
#include <set>
#include <stdexcept>

namespace ksrun {

namespace {

// The whole text has to be a number in range. from_chars ignores the locale and takes neither
// leading blanks nor a plus sign, so " 2" and "+2" give none; same_value trims its texts first for
// that reason.
std::optional<double> number(const std::string& s) {
  double v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

// A run's exit code, which the file may hold as any text.
int exit_code_of(const ResultReader& r, const std::string& text, int64_t run) {
  int v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  // Throws instead of falling back to a default, since a 0 would make the run count as succeeded.
  if (ec != std::errc() || p != end || text.empty()) {
    throw std::runtime_error(bad_value(r.path(), "run", "column exitCode",
                                       "runId " + std::to_string(run), text,
                                       check_message("not_exit_code", {})));
  }
  return v;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

}  // namespace

namespace {

// Both directions of the name lookup and the list in stat_field_names read this table, the list in
// this order. A new field needs a row here and a case in field_value.
constexpr std::pair<StatField, const char*> kFields[] = {
    {StatField::kMean, "mean"},   {StatField::kTimeAverage, "timeAverage"},
    {StatField::kLast, "last"},   {StatField::kSumPerSecond, "sumPerSecond"},
    {StatField::kCount, "count"}, {StatField::kSum, "sum"},
    {StatField::kMin, "min"},     {StatField::kMax, "max"},
};

}  // namespace

std::optional<StatField> stat_field(const std::string& name) {
  for (const auto& [f, n] : kFields) {
    if (name == n) return f;
  }
  return std::nullopt;
}

const char* stat_field_name(StatField f) {
  for (const auto& [g, n] : kFields) {
    if (f == g) return n;
  }
  return "?";
}

std::optional<double> field_value(const StatRow& s, StatField f) {
  const kestrom::StatSummary& m = s.summary;
  // Answered before the test for samples below, because 0 is a true count.
  if (f == StatField::kCount) return static_cast<double>(m.count);
  // A count that never counted is 0.
  if (f == StatField::kLast && m.count == 0 && s.kind == "counter") return 0.0;
  if (m.count == 0) return std::nullopt;
  switch (f) {
    case StatField::kMean:
      return m.mean;
    case StatField::kTimeAverage:
      return m.time_average;
    case StatField::kLast:
      return m.last;
    case StatField::kSumPerSecond:
      return m.sum_per_second;
    case StatField::kSum:
      return m.sum;
    case StatField::kMin:
      return m.min;
    case StatField::kMax:
      return m.max;
    case StatField::kCount:
      break;
  }
  return std::nullopt;
}

namespace {

// Whether a summary is that of a count by ones: n samples from k (0 or 1)
// to k + n - 1, the last the highest. A statistic's samples are in the
// file, but a summary answers without reading them.
bool counts_by_ones(const kestrom::StatSummary& m) {
  // Samples 1, 2, 3 pass: max 3 = 1 + 3 - 1, last 3, sum 3 * (1 + 3) / 2 = 6. Samples 1, 3, 3 fail
  // on the sum, 7. A single sample of 0 or 1 passes too, where last and mean are the same anyway.
  if (m.count == 0 || !(m.min == 0 || m.min == 1)) return false;
  double n = static_cast<double>(m.count);
  return m.max == m.min + n - 1 && m.last == m.max && m.sum == n * (m.min + m.max) / 2;
}

}  // namespace

// The recorded kind decides first, so a counter with "/sec" in its name still gives its last
// value. The name and then the summary are consulted only after that.
StatField default_field(const StatRow& s) {
  if (s.kind == "counter") return StatField::kLast;
  if (s.kind == "state") return StatField::kTimeAverage;
  if (s.name.find("/sec") != std::string::npos) return StatField::kSumPerSecond;
  if (s.kind.empty() && counts_by_ones(s.summary)) return StatField::kLast;
  return StatField::kMean;
}

std::string stat_field_names() {
  std::string out;
  constexpr size_t n = sizeof(kFields) / sizeof(kFields[0]);
  for (size_t i = 0; i < n; ++i) {
    out += (i == 0 ? "" : i + 1 == n ? " or " : ", ") + std::string(kFields[i].second);
  }
  return out;
}

// None means either that the run has no such statistic or that it holds no value for the field;
// the caller can't tell which.
std::optional<double> RunResult::value(const std::string& label, StatField f) const {
  for (const StatRow& s : stats) {
    if (stat_label(s) == label) return field_value(s, f);
  }
  return std::nullopt;
}

// The pointer is into this run's own axes and is good only while they are unchanged; null when the
// run lacks the axis.
const std::string* RunResult::axis(const std::string& name) const {
  for (const auto& [k, v] : axes) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string stat_label(const StatRow& s) {
  return s.module.empty() ? s.name : s.module + ": " + s.name;
}

std::vector<RunResult> read_runs(ResultReader& r) {
  std::vector<RunResult> out;
  for (const RunSummary& summary : r.runs()) {
    // The calls below take no run of their own and answer for the one selected here, so this comes
    // first. The reader is left on the last run.
    r.select_run(std::to_string(summary.id));
    RunResult& run = out.emplace_back();
    run.id = summary.id;
    run.name = summary.name;
    run.axes = r.itervars();
    for (const auto& [k, v] : run.axes) run.point += (run.point.empty() ? "" : ", ") + k + "=" + v;
    for (const ResultReader::Field& f : r.run_fields()) {
      if (f.name == "seed") run.seed = f.text;
      if (f.name == "outcome") run.outcome = f.text;
      // A run that never recorded its end has no exit code: it did not finish.
      if (f.name == "exitCode") run.exit_code = f.null ? -1 : exit_code_of(r, f.text, run.id);
    }
    for (const auto& [k, v] : r.run_attrs()) {
      // Text that is no number becomes 0 here, unlike an exit code, which throws. An attribute the
      // run lacks leaves RunResult's default.
      if (k == "repetition") run.repetition = static_cast<int>(number(v).value_or(0));
      if (k == "replication") run.replication = v;
      if (k == "warmup") run.warmup = number(v).value_or(0);
    }
    run.stats = r.statistics();
  }
  return out;
}

// Equal texts settle it first, so values that are no numbers can match too; "1e3" and " 1000"
// match as numbers.
bool same_value(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::optional<double> x = number(trimmed(a)), y = number(trimmed(b));
  return x && y && *x == *y;
}

AxisFilter parse_axis_filter(const std::string& text) {
  AxisFilter f;
  size_t start = 0;
  // Runs at start == size as well, so an empty text or a trailing comma, as in "iat=2,", yields an
  // empty part and throws.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // Only the first = splits: "a=b=c" is axis a with value "b=c". The value may be empty, the
    // name may not.
    size_t eq = part.find('=');
    std::string name = eq == std::string::npos ? "" : trimmed(part.substr(0, eq));
    if (name.empty()) {
      throw std::invalid_argument("\"" + text +
                                  "\": expected AXIS=VALUE, several joined by commas");
    }
    f.emplace_back(name, trimmed(part.substr(eq + 1)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return f;
}

// Every pair has to hold, so an empty filter matches each run, and one axis given two different
// values matches none.
bool matches(const RunResult& run, const AxisFilter& filter) {
  for (const auto& [name, value] : filter) {
    const std::string* v = run.axis(name);
    if (v == nullptr || !same_value(*v, value)) return false;
  }
  return true;
}

std::vector<std::string> axis_names(const std::vector<RunResult>& runs) {
  std::set<std::string> names;
  for (const RunResult& r : runs) {
    for (const auto& [k, v] : r.axes) names.insert(k);
  }
  return {names.begin(), names.end()};
}

}  // namespace ksrun
