/*
 * Turns a study into the list of its runs and picks runs out of that list. expand_study combines
 * the axis values into points, repeats each point, drops the runs that a constraint rejects, and
 * gives the rest an index, their "TARGET=VALUE" settings and a unique name. filter_runs then
 * selects by index or by an expression over the same variables, and the fingerprint functions
 * match pinned fingerprints to run names. Constraints and filters are both evaluated by
 * PointExpression through muParser, and expression_error words the failures of both. Filtering
 * relies on the list being the one expand_study returned, since it takes positions for indices.
 */
#include "scenario/study.hpp"

#include <fmt/format.h>
#include <muParser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>

#include "text/number_text.hpp"
#include "text/suggest.hpp"

namespace ksrun {

namespace {

// A value as a number, when all of it reads as one.
std::optional<double> as_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end must be the end of the text:
  // "1e3" gives 1000, while "8k" gives nothing.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

// "${NAME}" replaced by `lookup(NAME)`; an unknown name throws at `at`.
template <class Lookup>
std::string fill(const std::string& pattern, const Origin& at, const std::string& what,
                 const std::vector<std::string>& names, Lookup lookup) {
  std::string out;
  // Each round copies the text up to the next "${" and then the value: with load at 8, "${load}k"
  // becomes "8k". Inserted values are not scanned again, so a value containing "${" stays as it
  // is.
  for (size_t i = 0; i < pattern.size();) {
    size_t open = pattern.find("${", i);
    if (open == std::string::npos) {
      out += pattern.substr(i);
      break;
    }
    size_t close = pattern.find('}', open);
    if (close == std::string::npos) {
      throw ScenarioError(at, what + ": \"" + pattern + "\" has a \"${\" with no \"}\"");
    }
    out += pattern.substr(i, open - i);
    std::string name = pattern.substr(open + 2, close - open - 2);
    std::optional<std::string> v = lookup(name);
    if (!v) {
      throw ScenarioError(at, what + ": \"" + pattern + "\" names \"" + name +
                                  "\", which is no axis (nor repetition or index)" +
                                  did_you_mean(name, names));
    }
    out += *v;
    i = close + 1;
  }
  return out;
}

// An expression over a point of the study: its numeric axes, `repetition`
// and `index`. Axes of text values are not variables of it.
class PointExpression {
 public:
  // The parser keeps the addresses of the members bound here and reads them at each evaluation, so
  // the object must stay where it was built. There is no bounds check on axis_: expand_study
  // refuses more than 64 axes before it builds any expression.
  PointExpression(const StudyDef& study, const std::string& text) {
    for (size_t a = 0; a < study.axes.size(); ++a) {
      if (study.axes[a].numeric) parser_.DefineVar(study.axes[a].name, &axis_[a]);
    }
    parser_.DefineVar("repetition", &repetition_);
    parser_.DefineVar("index", &index_);
    parser_.SetExpr(text);
  }

  // Non-zero keeps the point. Throws mu::ParserError.
  bool holds(const StudyRun& run) {
    for (size_t a = 0; a < run.values.size() && a < axis_.size(); ++a) {
      // Values are matched to variables by position, so run.values must follow the order of the
      // study's axes. A value that is no number becomes NaN, and only numeric axes are bound to
      // the parser.
      axis_[a] = as_number(run.values[a].second).value_or(NAN);
    }
    repetition_ = run.repetition;
    index_ = static_cast<double>(run.index);
    return parser_.Eval() != 0;
  }

 private:
  mu::Parser parser_;
  // The size equals the limit on axes in expand_study, so the two have to change together.
  std::array<double, 64> axis_{};
  double repetition_ = 0, index_ = 0;
};

// The names an expression over the study's points may give.
std::vector<std::string> expression_names(const StudyDef& study) {
  std::vector<std::string> names;
  for (const StudyAxis& a : study.axes) {
    if (a.numeric) names.push_back(a.name);
  }
  // These two must stay last: expression_error cuts them off the end to get the axes alone.
  names.push_back("repetition");
  names.push_back("index");
  return names;
}

// "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name, so one name stands alone and two read "a and b".
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return out;
}

// What the parser found wrong, in the study's words: the name that is no
// axis (and the axis likely meant), or the place where the expression
// stops making sense; then what an expression may name.
std::string expression_error(const StudyDef& study, const mu::ParserError& e) {
  std::string token = e.GetToken();
  token = token.substr(0, token.find(' '));  // a token that is no name: the rest of the text
  // Text axes are looked at first. The parser does not know them, so they would otherwise be
  // reported as no axis of the study although the user can see them there.
  for (const StudyAxis& a : study.axes) {
    if (!a.numeric && a.name == token) {
      return "axis \"" + a.name + "\" takes texts, and only numeric axes are in expressions";
    }
  }
  const std::vector<std::string> names = expression_names(study);
  const int at = e.GetPos() + 1;  // the parser counts from 0
  // Decides between a misspelt name, which gets a suggestion, and a stray symbol, which gets its
  // position. The cast is needed because isalpha is undefined for negative char values.
  const bool word =
      !token.empty() && (std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_');
  std::string what;
  // A quote anywhere in the expression overrides the parser's own code, so that one message
  // explains all the errors a quoted text can lead to.
  const bool quoted = e.GetExpr().find('"') != std::string::npos;
  switch (quoted ? mu::ecUNEXPECTED_STR : e.GetCode()) {
    case mu::ecUNASSIGNABLE_TOKEN:
      what = word ? "\"" + token + "\" is no axis of the study" + did_you_mean(token, names)
                  : fmt::format("\"{}\" at character {} is no part of an expression", token, at);
      break;
    case mu::ecEMPTY_EXPRESSION:
      what = "the expression is empty";
      break;
    case mu::ecUNEXPECTED_EOF:
      what = "the expression ends before it is whole";
      break;
    case mu::ecMISSING_PARENS:
    case mu::ecUNEXPECTED_PARENS:
      what = "its parentheses do not pair";
      break;
    case mu::ecUNEXPECTED_STR:
    case mu::ecUNTERMINATED_STRING:
    case mu::ecSTR_RESULT:
    case mu::ecSTRING_EXPECTED:
      what = "a quoted text has no place in it: expressions compare numbers";
      break;
    case mu::ecTOO_MANY_PARAMS:
    case mu::ecTOO_FEW_PARAMS:
      what = fmt::format("\"{}\" is given the wrong number of arguments", token);
      break;
    default:
      what = token.empty() ? fmt::format("it cannot be read at character {}", at)
                           : fmt::format("\"{}\" at character {} does not fit there", token, at);
      break;
  }
  // Drops "repetition" and "index", leaving the numeric axes. The first of them serves as the
  // example at the end of the message, so the empty case must return before axes.front().
  std::vector<std::string> axes(names.begin(), names.end() - 2);
  if (axes.empty()) {
    return what +
           " (the study has no numeric axes: an expression may name repetition and "
           "index, as in \"repetition == 0\")";
  }
  return what + " (an expression may name the numeric " + (axes.size() == 1 ? "axis " : "axes ") +
         listed(axes) + ", and repetition and index, as in \"" + axes.front() +
         " >= 8 && repetition == 0\")";
}

}  // namespace

std::vector<std::string> range_values(double from, double to, std::optional<double> step,
                                      std::optional<int64_t> count, const Origin& at) {
  if (!std::isfinite(from) || !std::isfinite(to)) {
    throw ScenarioError(at, "[[study.axis]]: \"from\" and \"to\" must be finite numbers");
  }
  // Equal means both given or neither given, and both cases are refused.
  if (step.has_value() == count.has_value()) {
    throw ScenarioError(at, "[[study.axis]]: a range takes \"step\" or \"count\", one of them");
  }
  std::vector<std::string> out;
  if (count) {
    if (*count < 1 || *count > 100000) {
      throw ScenarioError(at, "[[study.axis]]: \"count\" must be from 1 to 100000");
    }
    for (int64_t i = 0; i < *count; ++i) {
      // Both ends are included, so count values span count - 1 gaps: 5 values lie at shares 0/4 to
      // 4/4 of the range. A single value is just "from", since there would be no gap to divide by.
      out.push_back(*count == 1 ? exact_text(from) : share_point_text(from, to, i, *count - 1));
    }
    return out;
  }
  // The quotient is negative when the step leads away from "to". With equal ends it is 0, which
  // passes and gives one value.
  if (!std::isfinite(*step) || *step == 0 || (to - from) / *step < 0) {
    throw ScenarioError(at,
                        "[[study.axis]]: \"step\" must be a finite number, not 0, that goes "
                        "from \"from\" towards \"to\"");
  }
  // Multiples of the step, not sums of it: no drift, and `to` is reached
  // when it lies on the grid, within rounding.
  double n = std::floor((to - from) / *step + 1e-9);
  // n is the index of the last value, so n + 1 values follow and 99999 is the largest n allowed.
  // The small addition above matters for a range from 0 to 0.3 by 0.1: the division gives
  // 2.9999999999999996, which would round down to 2 and lose 0.3, but with it n is 3 and four
  // values result.
  if (n >= 100000) throw ScenarioError(at, "[[study.axis]]: the range has over 100000 values");
  for (int64_t i = 0; i <= static_cast<int64_t>(n); ++i) {
    out.push_back(step_point_text(from, *step, i));
  }
  return out;
}

std::vector<StudyRun> expand_study(const StudyDef& study, const std::string& stem) {
  const std::vector<StudyAxis>& axes = study.axes;
  if (axes.size() > 64) throw ScenarioError(study.at, "[study]: at most 64 axes");
  // The points, as an index into each axis's values.
  std::vector<std::vector<size_t>> points;
  if (axes.empty()) {
    // Without axes there is one point with no values, so the study still runs its repetitions.
    points.emplace_back();
  } else if (study.combine == StudyDef::Combine::kZip) {
    for (const StudyAxis& a : axes) {
      if (a.values.size() != axes.front().values.size()) {
        throw ScenarioError(a.at, "[study]: zipped axes take as many values each: \"" +
                                      axes.front().name + "\" has " +
                                      std::to_string(axes.front().values.size()) + ", \"" + a.name +
                                      "\" " + std::to_string(a.values.size()));
      }
    }
    for (size_t i = 0; i < axes.front().values.size(); ++i) {
      // Builds a point that holds the index i once per axis: two axes of three values give {0,0},
      // {1,1} and {2,2}.
      points.emplace_back(axes.size(), i);
    }
  } else {
    // Counts like an odometer with the last axis turning fastest. For axes of 2 and 3 values the
    // points run 0,0 then 0,1 then 0,2, where the last wheel returns to 0 and carries to give 1,0.
    std::vector<size_t> at(axes.size(), 0);
    for (;;) {
      points.push_back(at);
      size_t k = axes.size();
      while (k > 0 && ++at[k - 1] == axes[k - 1].values.size()) at[--k] = 0;
      // k reaches 0 only when every wheel has turned over, so all the combinations have been
      // listed.
      if (k == 0) break;
      if (points.size() > 1000000) {
        throw ScenarioError(study.at, "[study]: over 1,000,000 points; too many to run");
      }
    }
  }

  std::vector<std::unique_ptr<PointExpression>> keep;
  for (const auto& [text, at] : study.constraints) {
    try {
      // Held by pointer because a growing vector would move the objects and leave the parser with
      // stale variable addresses. Entry c of keep belongs to constraint c, which the error below
      // relies on.
      keep.push_back(std::make_unique<PointExpression>(study, text));
    } catch (const mu::ParserError& e) {
      throw ScenarioError(at,
                          "[study]: constraint \"" + text + "\": " + expression_error(study, e));
    }
  }

  // What a "${NAME}" may name.
  std::vector<std::string> names = {"repetition", "index"};
  for (const StudyAxis& a : axes) names.push_back(a.name);

  std::vector<StudyRun> runs;
  size_t index = 0;
  for (const std::vector<size_t>& p : points) {
    StudyRun base;
    for (size_t a = 0; a < axes.size(); ++a) {
      base.values.emplace_back(axes[a].name, axes[a].values[p[a]]);
    }
    // Repetitions vary fastest, so the runs of one point are neighbours in the list.
    for (int rep = 0; rep < study.repetitions; ++rep) {
      StudyRun run = base;
      run.repetition = rep;
      bool kept = true;
      for (size_t c = 0; c < keep.size() && kept; ++c) {
        // muParser reads the expression at its first evaluation, so a syntax error shows up here
        // and not when the constraint was set.
        try {
          kept = keep[c]->holds(run);
        } catch (const mu::ParserError& e) {
          const auto& [text, at] = study.constraints[c];
          throw ScenarioError(
              at, "[study]: constraint \"" + text + "\": " + expression_error(study, e));
        }
      }
      if (!kept) continue;
      // Rejected runs use up no index, so indices have no gaps and equal positions in the result.
      // This has to precede the lookups below, which may ask for "${index}".
      run.index = index++;
      auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "repetition") return std::to_string(run.repetition);
        if (name == "index") return std::to_string(run.index);
        for (const auto& [axis, value] : run.values) {
          if (axis == name) return value;
        }
        return std::nullopt;
      };
      for (size_t a = 0; a < axes.size(); ++a) {
        std::string text = axes[a].value_pattern.empty()
                               ? run.values[a].second
                               : fill(axes[a].value_pattern, axes[a].at,
                                      "[[study.axis]] \"" + axes[a].name + "\"", names, lookup);
        // The setting has the form of a --set argument. A pattern may also name other axes, since
        // run.values is already complete here.
        run.sets.push_back(axes[a].target + "=" + text);
      }
      if (study.name_pattern.empty()) {
        // For example, the stem "cell" with load at 8 in repetition 1 gives "cell-load=8-r1".
        run.name = stem;
        for (const auto& [axis, value] : run.values) run.name += "-" + axis + "=" + value;
        run.name += "-r" + std::to_string(run.repetition);
      } else {
        run.name = fill(study.name_pattern, study.at, "[study] name", names, lookup);
      }
      runs.push_back(std::move(run));
    }
  }
  // Two runs of one name would be one in the file's eyes.
  std::map<std::string, size_t> seen;
  for (const StudyRun& r : runs) {
    // When the name is already present, emplace changes nothing and returns the earlier entry, so
    // the message can name both runs.
    auto [it, fresh] = seen.emplace(r.name, r.index);
    if (!fresh) {
      throw ScenarioError(study.at, "[study]: runs " + std::to_string(it->second) + " and " +
                                        std::to_string(r.index) + " are both named \"" + r.name +
                                        "\"; the name pattern must tell every run apart");
    }
  }
  return runs;
}

std::vector<StudyRun> filter_runs(const std::vector<StudyRun>& runs, const StudyDef& study,
                                  const std::string& filter) {
  // Indices and ranges: digits, commas and dashes only.
  if (!filter.empty() && filter.find_first_not_of("0123456789,- ") == std::string::npos) {
    // Marking first and collecting afterwards keeps the study's order and takes a run once,
    // however often it is named: "3-5,0,4" gives runs 0, 3, 4 and 5.
    std::vector<bool> pick(runs.size(), false);
    size_t start = 0;
    // The comparison includes the end, so a trailing comma leaves an empty last part, which is
    // refused as no index.
    while (start <= filter.size()) {
      size_t comma = filter.find(',', start);
      std::string part =
          filter.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      size_t dash = part.find('-');
      char* end = nullptr;
      // A part with a leading dash such as "-3" reads as a wrapped, huge number here and 3 as its
      // upper end, so the check of lo against hi refuses it.
      unsigned long lo = std::strtoul(part.c_str(), &end, 10);
      unsigned long hi = lo;
      bool ok = end != part.c_str();
      if (ok && dash != std::string::npos) {
        const char* rest = part.c_str() + dash + 1;
        hi = std::strtoul(rest, &end, 10);
        ok = end != rest;
      }
      // Testing hi is enough for both ends, as lo is not above it. With no runs at all, every
      // index is refused.
      if (!ok || lo > hi || hi >= runs.size()) {
        throw kestrom::ConfigError("-r " + filter + ": \"" + part +
                                   "\" is no index or range of the study's runs (0 to " +
                                   std::to_string(runs.empty() ? 0 : runs.size() - 1) + ")");
      }
      for (unsigned long i = lo; i <= hi; ++i) pick[i] = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::vector<StudyRun> out;
    for (size_t i = 0; i < runs.size(); ++i) {
      if (pick[i]) out.push_back(runs[i]);
    }
    return out;
  }
  std::vector<StudyRun> out;
  try {
    // Anything else is an expression, an empty filter included. A number alone never gets here:
    // "5" means run 5, not a condition that always holds.
    PointExpression e(study, filter);
    for (const StudyRun& r : runs) {
      if (e.holds(r)) out.push_back(r);
    }
  } catch (const mu::ParserError& e) {
    throw kestrom::ConfigError("-r " + filter + ": " + expression_error(study, e));
  }
  return out;
}

// Expects every run of the study. A filtered list would make the fingerprints of runs left out
// look like misspelt names.
void check_fingerprint_runs(const Scenario& sc, const std::vector<StudyRun>& runs) {
  if (sc.fingerprints.empty()) return;
  std::vector<std::string> names;
  for (const StudyRun& r : runs) names.push_back(r.name);
  for (const auto& [run, fp] : sc.fingerprints) {
    if (std::find(names.begin(), names.end(), run) != names.end()) continue;
    throw ScenarioError(sc.fingerprint_at, "[simulation] fingerprint \"" + run +
                                               "\": the study has no run of that name (--list "
                                               "names them)" +
                                               did_you_mean(run, names));
  }
}

void pin_fingerprint(Scenario& sc, const std::string& run) {
  if (sc.fingerprints.empty()) return;
  auto it = sc.fingerprints.find(run);
  // A run without an entry leaves sc.fingerprint as it was. Reading the table has already cleared
  // that, so such a run is not checked unless something else has set it.
  if (it != sc.fingerprints.end()) sc.fingerprint = it->second;
}

}  // namespace ksrun
