// A first-in first-out queue of small trivially copyable values (packets
// waiting on an input stream or in a link's transmitter queue): a ring that
// doubles when full, nothing allocated until the first push, and the head
// and the count in the 24-byte object itself. A std::deque takes 80 bytes
// and a 512-byte block per queue even when empty, which a network of
// thousands of modules spreads over more cache lines than it needs.
#ifndef KESTROM_FIFO_HPP
#define KESTROM_FIFO_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

#include "base/budget.hpp"

namespace kestrom {

template <class T>
class Fifo {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Fifo() = default;
  Fifo(const Fifo& o) {
    for (const T& v : o) push_back(v);
  }
  Fifo(Fifo&& o) noexcept
      : buf_(std::exchange(o.buf_, nullptr)),
        head_(std::exchange(o.head_, 0)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  Fifo& operator=(Fifo o) noexcept {
    std::swap(buf_, o.buf_);
    std::swap(head_, o.head_);
    std::swap(size_, o.size_);
    std::swap(cap_, o.cap_);
    return *this;
  }
  ~Fifo() {
    if (buf_ != nullptr) mem::refund(sizeof(T) * cap_);
    std::free(buf_);
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T& front() { return buf_[head_]; }
  const T& front() const { return buf_[head_]; }
  void push_back(const T& v) {
    if (size_ == cap_) grow();
    buf_[(head_ + size_++) & (cap_ - 1)] = v;
  }
  void pop_front() {
    head_ = (head_ + 1) & (cap_ - 1);
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator(const Fifo* q, uint32_t i) : q_(q), i_(i) {}
    const T& operator*() const { return q_->buf_[(q_->head_ + i_) & (q_->cap_ - 1)]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const Fifo* q_;
    uint32_t i_;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  // Doubles the ring (a power of two), the values moved to its start.
  void grow() {
    const uint32_t cap = cap_ == 0 ? 4 : 2 * cap_;
    T* buf = static_cast<T*>(std::malloc(sizeof(T) * cap));
    if (buf == nullptr) throw std::bad_alloc();
    mem::charge(sizeof(T) * (cap - cap_));  // the old ring goes below
    const uint32_t first = cap_ - head_;    // values from head_ to the end of the old ring
    if (size_ != 0) {
      std::memcpy(buf, buf_ + head_, sizeof(T) * std::min(first, size_));
      if (size_ > first) std::memcpy(buf + first, buf_, sizeof(T) * (size_ - first));
    }
    std::free(buf_);
    buf_ = buf;
    head_ = 0;
    cap_ = cap;
  }

  T* buf_ = nullptr;
  uint32_t head_ = 0;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;  // 0 or a power of two
};

}  // namespace kestrom

#endif  // KESTROM_FIFO_HPP
