/*
 * Turns one statistic of a run into a Curve: points, style and axis labels. Its kind, settled by
 * kind_of, decides whether samples are summed per second, weighed by the time they held or taken
 * one by one; the arithmetic is in plot_values. time_curve works from stored buckets or from
 * samples, while value_curve needs every sample to be in the file. Samples outside the run are
 * left out on the way and counted in the Curve for the caller to report.
 */
#include "answers/plot_curves.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace ksrun {

namespace {

bool is_rate(const std::string& name) {
  return name.find("/sec") != std::string::npos;
}

enum class Kind { kEvent, kState, kRate };

// The file's word for the statistic when it has one; otherwise a rate by
// its name, a running count by its samples, and an event.
Kind kind_of(const StatRow& s, const std::vector<Point>& values) {
  // The order matters: a stored state or counter stays a state even with "/sec" in its name, but a
  // stored event with such a name is a rate.
  if (s.kind == "state" || s.kind == "counter") return Kind::kState;
  if (is_rate(s.name)) return Kind::kRate;
  if (s.kind == "event") return Kind::kEvent;
  return looks_like_counter(values) ? Kind::kState : Kind::kEvent;
}

std::vector<Point> samples_of(const ResultReader& r, const StatRow& s, double end, Curve& c) {
  std::vector<Point> raw;
  r.samples(s.id, [&](double t, double v) {
    if (t >= 0 && t <= end) {
      raw.push_back({t, v});
      return;
    }
    // The count goes up inside this line, so the next one sees 1 for the first sample outside.
    // Times -2 and then 12 give lo -2, hi -2, and then lo -2, hi 12.
    c.outside_lo = c.outside++ == 0 ? t : std::min(c.outside_lo, t);
    c.outside_hi = c.outside == 1 ? t : std::max(c.outside_hi, t);
  });
  return raw;
}

}  // namespace

std::string label_of(const StatRow& s) {
  return s.module.empty() ? s.name : s.module + ": " + s.name;
}

std::string title_of(const StatRow& s) {
  std::string t = s.description.empty() ? s.name : s.description;
  return s.module.empty() ? t : s.module + ": " + t;
}

std::string unit_of(const StatRow& s) {
  if (!s.unit.empty()) return s.unit;
  size_t open = s.name.rfind('(');
  // An empty name has no parenthesis and returns here before back() is reached.
  if (open == std::string::npos || s.name.back() != ')') return "";
  std::string u = s.name.substr(open + 1, s.name.size() - open - 2);
  if (u == "seconds" || u == "sec") return "s";
  size_t per = u.find("/sec");
  // Only an ending is shortened: "(bits/sec)" gives "bits/s".
  if (per != std::string::npos && per + 4 == u.size()) u.replace(per, 4, "/s");
  return u;
}

Curve time_curve(const ResultReader& r, const StatRow& s, const PlotOptions& opt, double width,
                 double end) {
  Curve c;
  c.label = label_of(s);
  c.xlabel = "simulated time (s)";
  std::string unit = unit_of(s);
  c.ylabel = unit.empty() ? "value" : unit;
  c.style = "steps";
  // The file holds only buckets here, so their stored width is used and `width` and --bucket have
  // no effect.
  if (s.recording == "buckets") {
    std::vector<BucketRow> rows;
    r.buckets(s.id, [&](const BucketRow& b) { rows.push_back(b); });
    std::vector<Point> lasts;
    for (const BucketRow& b : rows) lasts.push_back({b.start, b.last});
    bool rate = c.rate = kind_of(s, lasts) == Kind::kRate;
    for (const BucketRow& b : rows) {
      // A sum of 600 in a 6 s bucket is a rate of 100. For other kinds it is the mean, with 0 for
      // a bucket without samples, which also avoids dividing by 0.
      c.pts.push_back({b.start, rate ? b.sum / s.bucket_width : b.count > 0 ? b.sum / b.count : 0});
    }
    // Points stand at the buckets' starts; the repeated value gives the last step its width.
    if (!c.pts.empty()) c.pts.push_back({c.pts.back().t + s.bucket_width, c.pts.back().v});
    // A bucket keeps no times within it: of a state, too, only the mean
    // of its samples is known.
    c.note = rate ? fmt::format("in buckets of {:g} s", s.bucket_width)
                  : fmt::format("mean of the samples per {:g} s", s.bucket_width);
  } else {
    std::vector<Point> raw = samples_of(r, s, end, c);
    Kind kind = kind_of(s, raw);
    // Without a stored kind, a state here was recognised by looking like a running count, hence
    // the label.
    if (kind == Kind::kState && s.kind.empty() && unit.empty()) c.ylabel = "count";
    switch (kind) {
      case Kind::kRate:
        // A rate is put in buckets even without --bucket, as a lone sample has no value per
        // second.
        c.pts = rate_buckets(raw, width);
        c.note = fmt::format("in buckets of {:g} s", width);
        c.rate = true;
        break;
      case Kind::kState:
        if (opt.bucket) {
          c.pts = state_buckets(raw, width, end);
          c.note = fmt::format("time average per {:g} s", width);
        } else {
          c.pts = std::move(raw);
          // The last value holds to the end of the run.
          if (!c.pts.empty() && end > c.pts.back().t) c.pts.push_back({end, c.pts.back().v});
        }
        break;
      case Kind::kEvent:
        if (opt.bucket) {
          c.pts = event_buckets(raw, width);
          c.note = fmt::format("mean per {:g} s", width);
          c.style = "linespoints";
        } else {
          c.pts = std::move(raw);
          c.style = "points";
        }
        break;
    }
  }
  // Comes after the kind has set its own style, so that --style wins.
  if (opt.style != "auto") c.style = opt.style;
  if (c.rate) {
    c.ylabel = (unit.empty() ? "per second" : unit) + ", " + c.note;
  } else if (!c.note.empty()) {
    c.ylabel = c.note + (unit.empty() ? "" : " (" + unit + ")");
  }
  return c;
}

Curve value_curve(const ResultReader& r, const StatRow& s, bool cdf, double end) {
  if (s.recording != "all") {
    throw std::runtime_error("statistic \"" + label_of(s) + "\" was recorded with \"" +
                             s.recording + "\": its samples are not in the file");
  }
  Curve c;
  c.label = label_of(s);
  std::string unit = unit_of(s);
  c.xlabel = unit.empty() ? "value" : "value (" + unit + ")";
  std::vector<Point> raw = samples_of(r, s, end, c);
  bool state = kind_of(s, raw) == Kind::kState;
  std::vector<Point> weighted;
  if (state) {
    // In these points t is the value and v its weight: seconds held for a state, 1 per sample
    // otherwise.
    weighted = held_times(raw, end);
  } else {
    for (const Point& p : raw) weighted.push_back({p.v, 1});
  }
  if (cdf) {
    c.pts = distribution(std::move(weighted));
    c.style = "steps";
    c.ylabel = state ? "share of time at or below" : "share of samples at or below";
    return c;
  }
  std::vector<HistogramBin> stored = s.histogram ? r.histogram(s.id) : std::vector<HistogramBin>{};
  c.style = "boxes";
  c.ylabel = state ? "share of time" : "samples";
  // Stored bins count samples, so they cannot show a state's share of time; for a state they only
  // lend bin_values their width. The last entry gets no box: edges 0, 2 and 4 make boxes centred
  // on 1 and 3.
  if (!state && stored.size() >= 2) {
    c.box_width = stored[1].lower_edge - stored[0].lower_edge;
    for (size_t i = 0; i + 1 < stored.size(); ++i) {
      c.pts.push_back({stored[i].lower_edge + c.box_width / 2, stored[i].value});
    }
    return c;
  }
  Bins b = bin_values(weighted, stored);
  double total = 0;
  for (const auto& [k, w] : b.at) total += w;
  c.box_width = b.width;
  for (const auto& [k, w] : b.at) {
    // Bin k starts at k times the width and its box is placed by the centre: bin 3 of width 0.5
    // lies at 1.75.
    c.pts.push_back({(static_cast<double>(k) + 0.5) * b.width, state && total > 0 ? w / total : w});
  }
  return c;
}

}  // namespace ksrun
