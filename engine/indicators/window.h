// Fixed-capacity windows of the newest committed values, for the indicator types.
//
// A Ring holds at most capacity() values; Push drops the oldest value when full. Its storage
// grows with the values it receives (doubling, up to the capacity), so a long window costs
// memory only once that many bars have arrived, and a full ring never allocates. Index 0 is the
// oldest held value.
//
// A live call must not copy its window: LiveTail(x, n) is a view of "the committed values with
// x appended, cut to the n newest", read oldest to newest, so sums over it keep the same order
// as a sum over the window the next commit will hold.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <utility>

namespace tamor::indicators {

class Ring {
 public:
  explicit Ring(size_t capacity) : capacity_(capacity) {}
  Ring(const Ring& o) : capacity_(o.capacity_) { *this = o; }
  Ring& operator=(const Ring& o) {
    if (this != &o) {
      capacity_ = o.capacity_;
      if (allocated_ < o.size_) {
        data_ = std::make_unique<double[]>(o.size_);
        allocated_ = o.size_;
      }
      head_ = 0;
      size_ = o.size_;
      for (size_t i = 0; i < size_; ++i) data_[i] = o[i];
    }
    return *this;
  }
  // A moved-from ring is empty and holds no storage.
  Ring(Ring&& o) noexcept
      : data_(std::move(o.data_)), capacity_(o.capacity_), allocated_(std::exchange(o.allocated_, 0)),
        head_(std::exchange(o.head_, 0)), size_(std::exchange(o.size_, 0)) {}
  Ring& operator=(Ring&& o) noexcept {
    data_ = std::move(o.data_);
    capacity_ = o.capacity_;
    allocated_ = std::exchange(o.allocated_, 0);
    head_ = std::exchange(o.head_, 0);
    size_ = std::exchange(o.size_, 0);
    return *this;
  }

  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // i = 0 is the oldest held value, size() - 1 the newest.
  double operator[](size_t i) const {
    assert(i < size_);
    size_t k = head_ + i;
    if (k >= allocated_) k -= allocated_;
    return data_[k];
  }
  double Oldest() const { return (*this)[0]; }

  // f(value) for the held values [from, from + count), oldest first, as at most two contiguous
  // runs of the storage: the order of operator[] without its wrap test per value.
  template <class F>
  void ForEach(size_t from, size_t count, F&& f) const {
    assert(from + count <= size_);
    if (count == 0) return;
    size_t k = head_ + from;
    if (k >= allocated_) k -= allocated_;
    const size_t first = std::min(count, allocated_ - k);
    const double* d = data_.get();
    for (size_t i = 0; i < first; ++i) f(d[k + i]);
    for (size_t i = 0; i < count - first; ++i) f(d[i]);
  }
  double Newest() const { return (*this)[size_ - 1]; }

  // Appends x; when full, the oldest value is dropped first.
  void Push(double x) {
    if (capacity_ == 0) return;
    if (size_ == capacity_) {
      PopOldest();
    } else if (size_ == allocated_) {
      Grow();
    }
    size_t k = head_ + size_;
    if (k >= allocated_) k -= allocated_;
    data_[k] = x;
    ++size_;
  }
  void PopOldest() {
    assert(size_ > 0);
    if (++head_ == allocated_) head_ = 0;
    --size_;
  }

 private:
  // Doubles the storage, up to the capacity, keeping the values in order from index 0.
  void Grow() {
    const size_t next = std::min(capacity_, std::max<size_t>(16, 2 * allocated_));
    auto data = std::make_unique<double[]>(next);
    for (size_t i = 0; i < size_; ++i) data[i] = (*this)[i];
    data_ = std::move(data);
    allocated_ = next;
    head_ = 0;
  }

  std::unique_ptr<double[]> data_;
  size_t capacity_;
  size_t allocated_ = 0;  // storage held; grows with the values up to capacity_
  size_t head_ = 0;
  size_t size_ = 0;
};

// The committed values of a Ring with one live value appended, cut to the newest n (n >= 1):
// the window a commit of the live value would leave, without copying it.
class LiveTail {
 public:
  LiveTail(const Ring& ring, double live, size_t n)
      : ring_(ring), live_(live),
        held_(n == 0 ? 0 : (ring.size() < n - 1 ? ring.size() : n - 1)),
        skip_(ring.size() - held_) {}

  size_t size() const { return held_ + 1; }
  // i = 0 is the oldest value of the view, size() - 1 the live value.
  double operator[](size_t i) const { return i < held_ ? ring_[skip_ + i] : live_; }

  // f(value) for every value of the view in index order.
  template <class F>
  void ForEach(F&& f) const {
    ring_.ForEach(skip_, held_, f);
    f(live_);
  }

 private:
  const Ring& ring_;
  double live_;
  size_t held_;
  size_t skip_;
};

// f(value) for every value of a window, oldest first: by the window's own ForEach where it has
// one (a Ring's or a LiveTail's contiguous runs), else by index. The order is the index order,
// so a sum folded through it is the sum by index to the bit.
template <class Window, class F>
void EachValue(const Window& w, F&& f) {
  if constexpr (requires { w.ForEach(f); }) {
    w.ForEach(f);
  } else if constexpr (requires { w.ForEach(size_t{0}, size_t{0}, f); }) {
    w.ForEach(0, w.size(), f);
  } else {
    for (size_t i = 0; i < w.size(); ++i) f(w[i]);
  }
}

}  // namespace tamor::indicators
