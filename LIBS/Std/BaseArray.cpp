#include "MyArray.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "Errors.h"
#include "Memory.h"

namespace {

// Carried through qsort_r so that sorts need no shared state.
struct SortContext {
  CompareFunc compare;
  size_t size;
};

int SortThunk(const void* a, const void* b, void* arg) {
  const auto* context = static_cast<const SortContext*>(arg);
  if (context->compare) return context->compare(a, b);
  return std::memcmp(a, b, context->size);
}

}  // namespace

BaseArray::BaseArray(int elementSize, int initial, int step) {
  if (elementSize == 0) return;
  elementSize_ = elementSize;
  step_ = step;
  if (initial) Reserve(initial);
}

BaseArray::~BaseArray() { Free(data_); }

void BaseArray::Reserve(int n) {
  if (n < capacity_) return;
  int64_t capacity = int64_t(n) + step_;
  if (capacity <= 0 || capacity > INT32_MAX) Fatal("Array capacity out of range: %lld", (long long)capacity);
  void* block = ReAlloc(data_, size_t(capacity) * size_t(elementSize_));
  if (!block) Fatal("Not enough memory for %lld array elements of %d bytes", (long long)capacity, elementSize_);
  data_ = static_cast<char*>(block);
  capacity_ = int32_t(capacity);
}

void* BaseArray::Append(const void* source) {
  Reserve(int(count_) + 1);
  void* slot = ItemPtr(int(count_));
  if (source)
    std::memcpy(slot, source, size_t(elementSize_));
  else
    std::memset(slot, 0, size_t(elementSize_));
  ++count_;
  return slot;
}

void* BaseArray::Insert(int index, const void* source) {
  assert(uint32_t(index) <= count_ && "Insert index past the end of the array");
  if (uint32_t(index) > count_) index = int(count_);
  Reserve(int(count_) + 1);
  char* slot = static_cast<char*>(ItemPtr(index));
  std::memmove(slot + elementSize_, slot, size_t(count_ - uint32_t(index)) * size_t(elementSize_));
  if (source)
    std::memcpy(slot, source, size_t(elementSize_));
  else
    std::memset(slot, 0, size_t(elementSize_));
  ++count_;
  return slot;
}

void BaseArray::Delete(int index) {
  if (uint32_t(index) >= count_) return;
  char* slot = static_cast<char*>(ItemPtr(index));
  std::memmove(slot, slot + elementSize_, size_t(count_ - uint32_t(index) - 1) * size_t(elementSize_));
  --count_;
}

void BaseArray::Sort(CompareFunc compare, int from, int to) {
  if (from < 0) from = 0;
  if (to < 0 || uint32_t(to) >= count_) to = int(count_) - 1;
  if (to - from < 1) return;
  SortContext context{compare, size_t(elementSize_)};
  qsort_r(ItemPtr(from), size_t(to - from + 1), size_t(elementSize_), SortThunk, &context);
}

int BaseArray::Compare(CompareFunc compare, const void* key, int index) const {
  if (compare) return compare(key, ItemPtr(index));
  return std::memcmp(key, ItemPtr(index), size_t(elementSize_));
}

// Probes lo, then hi, then mid of each range and answers at the first decisive
// comparison; with equal elements the first one met in that order wins.
int BaseArray::Search(const void* key, CompareFunc compare, int* insertPos) const {
  int dummy;
  int& pos = insertPos ? *insertPos : dummy;
  pos = 0;
  if (count_ == 0) return -1;
  int lo = 0;
  int hi = int(count_) - 1;
  for (;;) {
    int r = Compare(compare, key, lo);
    if (r == 0) return lo;
    // An emptied range (lo > hi) lands here on an element known to be above
    // the key; the second test only guards against an inconsistent compare.
    if (r < 0 || lo > hi) {
      pos = lo;
      return -1;
    }
    if (lo == hi) {
      pos = lo + 1;
      return -1;
    }
    r = Compare(compare, key, hi);
    if (r == 0) return hi;
    if (r > 0) {
      pos = hi + 1;
      return -1;
    }
    if (hi - lo == 1) {
      pos = hi;
      return -1;
    }
    int mid = (lo + hi) / 2;
    r = Compare(compare, key, mid);
    if (r == 0) return mid;
    if (r < 0) {
      lo = lo + 1;
      hi = mid - 1;
    } else {
      lo = mid + 1;
      hi = hi - 1;
    }
  }
}

int BaseArray::Find(const void* key, int start, CompareFunc compare) const {
  for (uint32_t i = uint32_t(start); i < count_; ++i)
    if (Compare(compare, key, int(i)) == 0) return int(i);
  return -1;
}
