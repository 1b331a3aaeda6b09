#include "results/histogram.hpp"

#include <algorithm>
#include <cmath>

namespace ksrun {

namespace {

int64_t floor_half(int64_t i) {
  return i >= 0 ? i / 2 : -((-i + 1) / 2);
}

}  // namespace

void Histogram::add_slowly(double v) {
  if (!std::isfinite(v)) return;
  if (settled_) {
    put(v);
  } else {
    first_.push_back(v);
    if (first_.size() >= kFirstValues) settle();
  }
  bounds();
}

// v * inverse_ is v / width_, rounded alike, when 1 / width_ is a double:
// both round the same exact quotient. Widths below 2^-1023 have none, and
// bins past 2^52 of them no exact edges in doubles: put() takes those.
void Histogram::bounds() {
  first_bin_ = 1;
  end_bin_ = 0;
  if (!settled_ || counts_.empty()) return;
  double inverse = 1 / width_;
  if (!std::isfinite(inverse) || inverse * width_ != 1) return;
  double first = static_cast<double>(low_);
  double end = first + static_cast<double>(counts_.size());
  if (!(std::fabs(first) < 0x1p52 && std::fabs(end) < 0x1p52)) return;
  inverse_ = inverse;
  first_bin_ = first;
  end_bin_ = end;
}

void Histogram::settle() {
  settled_ = true;
  if (first_.empty()) return;
  auto [lo, hi] = std::minmax_element(first_.begin(), first_.end());
  double range = *hi - *lo;
  bool ints =
      std::all_of(first_.begin(), first_.end(), [](double v) { return v == std::trunc(v); });
  // About half of kMaxBins over the first values' range: room to grow
  // before the bins merge. Powers of two keep every edge exact.
  double scale = range > 0 ? range : std::max(std::fabs(*lo), 1.0);
  width_ = std::ldexp(1.0, std::ilogb(scale / (kMaxBins / 2)));
  // Values a few ulps apart (a fixed delay taken as a difference of two
  // times) would give bins narrower than the doubles there can tell apart:
  // indices past 2^53 and bins with equal edges. No bin is narrower than
  // 2^-48 of the values' magnitude, so indices stay below 2^50.
  double magnitude = std::max(std::fabs(*lo), std::fabs(*hi));
  if (magnitude > 0) width_ = std::max(width_, std::ldexp(1.0, std::ilogb(magnitude) - 48));
  if (ints && width_ < 1) width_ = 1;
  std::vector<double> values = std::move(first_);
  first_.clear();
  for (double v : values) put(v);
}

void Histogram::put(double v) {
  for (;;) {
    double at = std::floor(v / width_);
    if (counts_.empty()) {
      if (std::fabs(at) < 4e18) {
        low_ = static_cast<int64_t>(at);
        counts_.assign(1, 1);
        return;
      }
    } else {
      double first = std::min(at, static_cast<double>(low_));
      double last =
          std::max(at, static_cast<double>(low_) + static_cast<double>(counts_.size()) - 1);
      if (last - first + 1 <= static_cast<double>(kMaxBins)) {
        auto i = static_cast<int64_t>(at);
        if (i < low_) {
          counts_.insert(counts_.begin(), static_cast<size_t>(low_ - i), 0);
          low_ = i;
        } else if (i >= low_ + static_cast<int64_t>(counts_.size())) {
          counts_.resize(static_cast<size_t>(i - low_ + 1), 0);
        }
        ++counts_[static_cast<size_t>(i - low_)];
        return;
      }
    }
    merge();
  }
}

void Histogram::merge() {
  width_ *= 2;
  if (counts_.empty()) return;
  int64_t low = floor_half(low_);
  std::vector<uint64_t> merged(
      static_cast<size_t>(floor_half(low_ + static_cast<int64_t>(counts_.size()) - 1) - low + 1),
      0);
  for (size_t k = 0; k < counts_.size(); ++k) {
    merged[static_cast<size_t>(floor_half(low_ + static_cast<int64_t>(k)) - low)] += counts_[k];
  }
  low_ = low;
  counts_ = std::move(merged);
}

std::vector<Histogram::Bin> Histogram::bins() const {
  if (!settled_) {
    Histogram h = *this;
    h.settle();
    return h.bins();
  }
  std::vector<Bin> out;
  for (size_t k = 0; k < counts_.size(); ++k) {
    out.push_back(Bin{static_cast<double>(low_ + static_cast<int64_t>(k)) * width_, counts_[k]});
  }
  return out;
}

double Histogram::width() const {
  if (!settled_) {
    Histogram h = *this;
    h.settle();
    return h.width_;
  }
  return width_;
}

}  // namespace ksrun
