#pragma once
// A growable array of plain values for the record store and the load's
// entries. Large arrays live in their own mappings: growing or shrinking one
// moves page tables, never the values, so a growing array costs no second
// copy of itself, and an array that shrinks returns its tail to the system.
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace podarray {
// Whole pages from the system for more than a few pages: null when there is no
// memory. Resize keeps the first keep bytes.
void* Allocate(size_t bytes);
void* Resize(void* p, size_t oldBytes, size_t newBytes, size_t keep);
void Free(void* p, size_t bytes);

// For tests of running out of memory: while set, a request the hook answers
// true for fails as the system would fail it. Answers the previous hook.
using FailHook = bool (*)(size_t bytes);
FailHook SetFailHook(FailHook hook);
}  // namespace podarray

template <class T>
class PodArray {
 public:
  PodArray() = default;
  ~PodArray() { Free(); }
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  PodArray(PodArray&& other) noexcept { Swap(other); }
  PodArray& operator=(PodArray&& other) noexcept {
    Swap(other);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  // Room for n values; throws std::bad_alloc, changing nothing, when there is no memory.
  void Reserve(size_t n) {
    if (n <= capacity_) return;
    size_t grown = capacity_ < 1024 ? 1024 : capacity_ + capacity_ / 2;
    SetCapacity(n > grown ? n : grown);
  }
  // After Reserve: does not allocate.
  void push_back(const T& value) {
    if (size_ == capacity_) Reserve(size_ + 1);
    data_[size_++] = value;
  }
  // New values are left unset.
  void Resize(size_t n) {
    Reserve(n);
    size_ = n;
  }
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  // Gives back the room beyond the values.
  void ShrinkToFit() {
    if (capacity_ == size_) return;
    if (size_ == 0) {
      Free();
      return;
    }
    try {
      SetCapacity(size_);
    } catch (const std::bad_alloc&) {
      // Keeping the room is harmless.
    }
  }
  void Free() {
    if (data_) podarray::Free(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  void Swap(PodArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void SetCapacity(size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>, "plain values only");
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = data_ ? podarray::Resize(data_, capacity_ * sizeof(T), n * sizeof(T), size_ * sizeof(T))
                    : podarray::Allocate(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = n;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
