// A vector that keeps its first N elements inside itself and spills to one
// heap buffer beyond them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace tessmar {

/// A sequence with room for N elements inline; more move to the heap.
template <class T, std::size_t N>
class SmallVector {
 public:
  SmallVector() noexcept = default;
  SmallVector(const SmallVector& other) {
    reserve(other.size_);
    for (const T& v : other) new (data_ + size_++) T(v);
  }
  SmallVector(SmallVector&& other) noexcept { take(std::move(other)); }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) {
      SmallVector copy(other);
      clear_storage();
      take(std::move(copy));
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      clear_storage();
      take(std::move(other));
    }
    return *this;
  }
  ~SmallVector() { clear_storage(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  /// Whether the elements live inside the vector.
  bool is_inline() const noexcept { return data_ == inline_data(); }

  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  /// Puts `value` at position `pos` (0 to size), moving the later ones up.
  void insert(std::size_t pos, T value) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    if (pos == size_) {
      new (data_ + size_) T(std::move(value));
    } else {
      new (data_ + size_) T(std::move(data_[size_ - 1]));
      std::move_backward(data_ + pos, data_ + size_ - 1, data_ + size_);
      data_[pos] = std::move(value);
    }
    ++size_;
  }

  /// Builds an element from `args` at position `pos` (0 to size), moving the
  /// later ones up; at the end it is built in place, with no move.
  template <class... Args>
  void emplace(std::size_t pos, Args&&... args) {
    if (pos != size_) {
      insert(pos, T(std::forward<Args>(args)...));
      return;
    }
    if (size_ == capacity_) reserve(capacity_ * 2);
    new (data_ + size_) T(std::forward<Args>(args)...);
    ++size_;
  }

  /// Removes the element at `pos`; the later ones move up one place.
  void erase(std::size_t pos) {
    std::move(data_ + pos + 1, data_ + size_, data_ + pos);
    data_[--size_].~T();
  }

  /// Room for at least `capacity` elements.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T), std::align_val_t(alignof(T))));
    for (std::size_t i = 0; i < size_; ++i) {
      new (fresh + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    release_heap();
    data_ = fresh;
    capacity_ = capacity;
  }

  friend bool operator==(const SmallVector& a, const SmallVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
  const T* inline_data() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }

  void release_heap() noexcept {
    if (!is_inline()) ::operator delete(data_, std::align_val_t(alignof(T)));
  }
  void clear_storage() noexcept {
    std::destroy(data_, data_ + size_);
    release_heap();
    data_ = inline_data();
    size_ = 0;
    capacity_ = N;
  }
  // Takes the other's elements, leaving it empty and inline; this one is empty.
  void take(SmallVector&& other) noexcept {
    if (other.is_inline()) {
      for (std::size_t i = 0; i < other.size_; ++i) {
        new (data_ + i) T(std::move(other.data_[i]));
        other.data_[i].~T();
      }
    } else {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_data();
      other.capacity_ = N;
    }
    size_ = other.size_;
    other.size_ = 0;
  }

  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace tessmar
