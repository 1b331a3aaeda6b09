/*
 * Compares two sets of runs statistic by statistic and prints the result as a table.
 * compare_command checks the options, has compare_side load and filter each side, passes both to
 * compare_runs, and prints what comes back. compare_runs first decides whether the runs can be
 * matched one to one, which selects the test, and corrects for the number of statistics only after
 * all p-values are known. Bad input below the option checks travels as an exception and becomes a
 * message and exit code 2 in compare_command.
 */
#include "answers/compare.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "results/results.hpp"
#include "text/suggest.hpp"

namespace ksrun {

namespace {

constexpr int kOk = 0;
constexpr int kBadInput = 2;

// NaN stands for a value that could not be computed and prints as a dash. Six significant digits
// are kept, so 1234567 prints as 1.23457e+06.
std::string num(double v) {
  return std::isnan(v) ? "-" : fmt::format("{:.6g}", v);
}

std::string p_text(double p) {
  if (std::isnan(p)) return "-";
  if (p < 1e-4) return "<1e-4";
  return fmt::format("{:.4f}", p);
}

}  // namespace

// The side returned holds at least one run, and all its runs share one point; the callers rely on
// the first when they read the front run. Failed runs are counted only if the filter picks them.
CompareSide compare_side(const std::string& file, const std::string& filter_text,
                         const char* letter) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    throw std::invalid_argument(file + ": no such result file");
  }
  ResultReader r(file);
  std::vector<RunResult> all = read_runs(r);
  AxisFilter filter;
  if (!filter_text.empty()) {
    // The parser does not know which option its text came from, so its error is thrown again with
    // --a or --b in front.
    try {
      filter = parse_axis_filter(filter_text);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("--") + letter + " " + e.what());
    }
    std::vector<std::string> names = axis_names(all);
    // Axis names are checked before any run is matched, so a misspelt axis is reported with the
    // axes the file has, and not as a side with no runs.
    for (const auto& [name, value] : filter) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        throw std::invalid_argument(
            std::string("--") + letter + " " + filter_text + ": " + file + " has no axis \"" +
            name + "\"" + (names.empty() ? " (it holds no study)" : "; its axes: " + list) +
            did_you_mean(name, names));
      }
    }
  }
  CompareSide side;
  side.what = file + (filter_text.empty() ? "" : ", " + filter_text);
  std::vector<std::string> points;
  for (RunResult& run : all) {
    if (!matches(run, filter)) continue;
    if (!run.succeeded()) {
      ++side.failed;
      continue;
    }
    // The point is noted before the run is moved into the side, since the move may leave its
    // strings empty. A linear search keeps the points in the order first met, which is the order
    // the error below lists them in.
    if (std::find(points.begin(), points.end(), run.point) == points.end()) {
      points.push_back(run.point);
    }
    side.runs.push_back(std::move(run));
  }
  if (side.runs.empty()) {
    throw std::invalid_argument(std::string("side ") + static_cast<char>(std::toupper(*letter)) +
                                " (" + side.what + "): no run that succeeded");
  }
  // Runs of several settings are not replications of one: name the point.
  if (points.size() > 1) {
    std::string list;
    for (const std::string& p : points) list += "\n  " + p;
    throw std::invalid_argument(std::string("side ") + static_cast<char>(std::toupper(*letter)) +
                                " (" + side.what + ") holds runs of " +
                                std::to_string(points.size()) + " points; pick one with --" +
                                letter + " AXIS=VALUE,...:" + list);
  }
  return side;
}

namespace {

// The warm-ups the two sides' statistics leave out: nothing to say when
// none has one; a warning when they differ, as the sides then measure
// different spans of their runs.
std::string warmup_line(const std::vector<RunResult>& a, const std::vector<RunResult>& b) {
  std::set<double> wa, wb;
  for (const RunResult& r : a) wa.insert(r.warmup);
  for (const RunResult& r : b) wb.insert(r.warmup);
  auto text = [](const std::set<double>& w) {
    std::string t;
    for (double v : w) t += (t.empty() ? "" : " and ") + fmt::format("{:g} s", v);
    return t;
  };
  // Silence needs a single warm-up of 0 shared by both sides. Equal sets with more than one value,
  // such as 0 s and 100 s on each side, still reach the warning, because runs within a side then
  // differ.
  if (wa == wb && wa.size() == 1) {
    return *wa.begin() == 0 ? "" : "warm-up: " + text(wa) + " on both sides, left out\n";
  }
  return "warm-up: A " + text(wa) + ", B " + text(wb) +
         ": the sides leave out different starts of their runs\n";
}

}  // namespace

// Comparing sets is enough to show that B has no duplicates either: both sides have equally many
// runs and A's replications are distinct, so a repeat in B makes its set smaller. With A holding
// 1, 2, 3 and B holding 1, 2, 2, the sets differ and the answer is false. An empty replication in
// A rules pairing out.
bool on_common_random_numbers(const std::vector<RunResult>& a, const std::vector<RunResult>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  std::set<std::string> ra, rb;
  for (const RunResult& r : a) {
    if (r.seed != a.front().seed || r.replication.empty()) return false;
    ra.insert(r.replication);
  }
  for (const RunResult& r : b) {
    if (r.seed != a.front().seed) return false;
    rb.insert(r.replication);
  }
  return ra.size() == a.size() && ra == rb;
}

Comparison compare_runs(const std::vector<RunResult>& a, const std::vector<RunResult>& b,
                        double alpha, StatField field) {
  Comparison c;
  // Pairing promises that each run of A has exactly one partner in B, so pb below has as many
  // entries as `a` and the two can be read with one index. The pointers in pb refer to the
  // caller's vector `b`.
  c.paired = on_common_random_numbers(a, b);
  // B's runs in the order of A's replications, so that pairs line up.
  std::vector<const RunResult*> pb;
  if (c.paired) {
    for (const RunResult& ra : a) {
      for (const RunResult& rb : b) {
        if (rb.replication == ra.replication) pb.push_back(&rb);
      }
    }
  } else {
    for (const RunResult& rb : b) pb.push_back(&rb);
  }
  // Lists each label once, in the order first met, and only if the chosen field has a value in at
  // least one run. A statistic without that field on one side therefore ends up among those found
  // only on the other.
  auto labels_of = [&](const std::vector<RunResult>& runs) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const RunResult& r : runs) {
      for (const StatRow& s : r.stats) {
        if (field_value(s, field) && seen.insert(stat_label(s)).second)
          out.push_back(stat_label(s));
      }
    }
    return out;
  };
  std::vector<std::string> la = labels_of(a), lb = labels_of(b);
  std::set<std::string> in_b(lb.begin(), lb.end()), in_a(la.begin(), la.end());
  for (const std::string& l : lb) {
    if (!in_a.count(l)) c.only_b.push_back(l);
  }
  std::vector<double> p;
  for (const std::string& label : la) {
    if (!in_b.count(label)) {
      c.only_a.push_back(label);
      continue;
    }
    // Because incomplete pairs are dropped, na and nb are equal in a paired comparison; in an
    // independent one each side keeps its own values and the counts may differ.
    std::vector<double> va, vb;
    if (c.paired) {
      // A pair counts only when both of its runs have a value.
      for (size_t i = 0; i < a.size(); ++i) {
        std::optional<double> x = a[i].value(label, field), y = pb[i]->value(label, field);
        if (x && y) {
          va.push_back(*x);
          vb.push_back(*y);
        }
      }
    } else {
      for (const RunResult& r : a) {
        if (auto x = r.value(label, field)) va.push_back(*x);
      }
      for (const RunResult* r : pb) {
        if (auto y = r->value(label, field)) vb.push_back(*y);
      }
    }
    StatComparison& s = c.stats.emplace_back();
    s.label = label;
    s.na = va.size();
    s.nb = vb.size();
    s.mean_a = moments(va).mean;
    s.mean_b = moments(vb).mean;
    s.d = c.paired ? paired_difference(va, vb) : welch_difference(va, vb);
    // One entry is pushed per element of c.stats, so the indices of p, sig and c.stats agree in
    // the loop below. NaN marks a statistic that did not vary and has no test to correct.
    p.push_back(s.d.exact ? std::numeric_limits<double>::quiet_NaN() : s.d.p);
  }
  std::vector<bool> sig = holm_significant(p, alpha);
  for (size_t i = 0; i < c.stats.size(); ++i) {
    const Difference& d = c.stats[i].d;
    // A difference without variation is judged directly: its p is 0 when the sides differ and 1
    // when they are equal. The others take Holm's verdict, and only those with a real p-value are
    // counted as tested.
    c.stats[i].significant = d.exact ? d.p == 0 : sig[i];
    if (d.exact) ++c.exact;
    if (!std::isnan(p[i])) ++c.tested;
  }
  return c;
}

int compare_command(const CompareOptions& opt, std::ostream& out, std::ostream& err) {
  if (opt.files.empty() || opt.files.size() > 2) {
    err << "kestrom compare: give two result files, or one with --a and --b\n";
    return kBadInput;
  }
  if (opt.files.size() == 1 && (opt.a.empty() || opt.b.empty())) {
    err << "kestrom compare: one result file: give the two groups to compare, --a AXIS=VALUE "
           "and --b AXIS=VALUE\n";
    return kBadInput;
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well.
  if (!(opt.alpha > 0 && opt.alpha < 1)) {
    err << "kestrom compare: --alpha " << opt.alpha << ": expected a level between 0 and 1\n";
    return kBadInput;
  }
  std::optional<StatField> field = stat_field(opt.field);
  if (!field) {
    err << "kestrom compare: --field " << opt.field << ": expected " << stat_field_names() << "\n";
    return kBadInput;
  }
  try {
    CompareSide a = compare_side(opt.files[0], opt.a, "a");
    // With one file, back() is the same file as files[0], and the two filters make the groups.
    // With two files the filters are optional and narrow each side.
    CompareSide b = compare_side(opt.files.back(), opt.b, "b");
    Comparison c = compare_runs(a.runs, b.runs, opt.alpha, *field);
    // The report starts only after both sides have been read and compared, so input refused by
    // those steps leaves `out` untouched.
    if (*field != StatField::kMean) out << "each run's " << opt.field << " of each statistic\n";
    out << "A: " << a.what << " (" << a.runs.size() << " runs)\n";
    out << "B: " << b.what << " (" << b.runs.size() << " runs)\n";
    for (const CompareSide* s : {&a, &b}) {
      if (s->failed > 0) {
        out << "left out of " << (s == &a ? "A" : "B") << ": " << s->failed
            << " runs that failed\n";
      }
    }
    out << warmup_line(a.runs, b.runs);
    out << (c.paired
                ? "paired: both sides ran on the same random numbers (seed " + a.runs.front().seed +
                      ", the same replications), so each difference "
                      "is taken within a pair (paired t test)\n"
                : "independent: Welch's t test\n");
    // The label column starts at 9, the length of its heading "statistic", and widens to the
    // longest label.
    size_t w = 9;
    for (const StatComparison& s : c.stats) w = std::max(w, s.label.size());
    out << fmt::format("\n{:<{}}  {:>5} {:>12} {:>12} {:>12} {:>12} {:>8}\n", "statistic", w, "n",
                       "mean A", "mean B", "B - A", "95% ci ±", "p");
    for (const StatComparison& s : c.stats) {
      // One number when both sides have equally many values, otherwise both: 10 values against 8
      // print as 10/8.
      std::string n = s.na == s.nb ? std::to_string(s.na) : fmt::format("{}/{}", s.na, s.nb);
      out << fmt::format("{:<{}}  {:>5} {:>12} {:>12} {:>12} {:>12} {:>8}{}\n", s.label, w, n,
                         num(s.mean_a), num(s.mean_b), num(s.d.diff), num(s.d.half_width),
                         p_text(s.d.p), s.significant ? " *" : "");
    }
    size_t marked = 0;
    for (const StatComparison& s : c.stats) marked += s.significant ? 1 : 0;
    out << fmt::format(
        "\n*: significant at the {:g}% level after Holm's correction for the {} statistics "
        "tested; {} marked\n",
        opt.alpha * 100, c.tested, marked);
    if (c.exact > 0) {
      out << "(" << c.exact << " statistics took one value on each side"
          << (c.paired ? ", or differed by one amount in every pair" : "")
          << ": no test, p is 1 when equal, 0 when not)\n";
    }
    const std::pair<const char*, const std::vector<std::string>*> only[] = {{"A", &c.only_a},
                                                                            {"B", &c.only_b}};
    // Statistics found on one side only have no row in the table, so they are listed here to show
    // that they were not compared.
    for (const auto& [side, list] : only) {
      if (list->empty()) continue;
      out << "only in " << side << ":";
      for (const std::string& l : *list) out << "\n  " << l;
      out << "\n";
    }
    return kOk;
  } catch (const std::exception& e) {
    err << "kestrom compare: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace ksrun
