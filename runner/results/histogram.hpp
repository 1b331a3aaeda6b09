// A histogram that picks its own bins: the first values set the width (a
// power of two, or 1 for integers), and the bins grow to take any later
// value, their width doubling whenever they would pass kMaxBins.
#ifndef KESTROM_RUNNER_HISTOGRAM_HPP
#define KESTROM_RUNNER_HISTOGRAM_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksrun {

class Histogram {
 public:
  static constexpr size_t kFirstValues = 256;  // seen before the width is set
  static constexpr size_t kMaxBins = 200;

  // NaN and infinite values are left out.
  void add(double v) {
    // Most values fall in a bin there is: a multiplication, no division,
    // and no bins to grow.
    double q = v * inverse_;
    if (q >= first_bin_ && q < end_bin_) {
      auto i = static_cast<int64_t>(q);
      if (static_cast<double>(i) > q) --i;  // floor
      ++counts_[static_cast<size_t>(i - low_)];
      return;
    }
    add_slowly(v);
  }

  struct Bin {
    double lower_edge;
    uint64_t count;
  };
  // The bins from the lowest value's to the highest's, each `width()` wide;
  // empty when no finite value was added.
  std::vector<Bin> bins() const;
  double width() const;

 private:
  void add_slowly(double v);
  void settle();
  void put(double v);
  void merge();
  void bounds();  // of add's quick way, after the bins or their width changed

  std::vector<double> first_;  // until the width is set
  bool settled_ = false;
  double width_ = 1;
  int64_t low_ = 0;  // index of counts_[0]: its lower edge is low_ * width_
  std::vector<uint64_t> counts_;
  // The quick way's: 1 / width_, exactly (width_ is a power of two), and
  // the bins' range in units of width_, [first_bin_, end_bin_). While it
  // may not be taken, an empty range.
  double inverse_ = 1;
  double first_bin_ = 1, end_bin_ = 0;
};

}  // namespace ksrun

#endif
