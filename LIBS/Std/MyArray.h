#pragma once
// Growable arrays of fixed-size elements: the untyped BaseArray and the typed
// MyArray<T *> (pointers, optionally owned), MyRefArray<T> (elements held by
// value) and MyValArray<T> (plain values).
#include <cstdint>
#include <type_traits>

// Answers <0, 0 or >0 as the key sorts before, equal to or after the element.
// Both arguments point to element-sized slots: for an array of pointers the
// callback receives pointers to pointers, and the key is passed the same way.
using CompareFunc = int (*)(const void* key, const void* element);

class BaseArray {
 public:
  // A non-zero initial capacity reserves at once, so the first block holds
  // initial + step elements.
  BaseArray(int elementSize, int initial, int step);
  virtual ~BaseArray();
  BaseArray(const BaseArray&) = delete;
  BaseArray& operator=(const BaseArray&) = delete;

  // When n >= capacity the block grows to n + step elements.
  void Reserve(int n);
  // Unchecked address of an element.
  void* ItemPtr(int index) const { return data_ + int64_t(index) * elementSize_; }
  // Address of an element, null when index is outside 0..count-1.
  void* Item(int index) const { return uint32_t(index) < count_ ? ItemPtr(index) : nullptr; }
  int Count() const { return int(count_); }
  int Capacity() const { return capacity_; }
  int ElementSize() const { return elementSize_; }
  // Keeps the block; elements are not destroyed.
  void Clear() { count_ = 0; }

  // Copies elementSize bytes from source, or zero-fills when source is null;
  // answers the new element's address.
  void* Append(const void* source);
  // index must be <= count; the elements from index on move up by one.
  void* Insert(int index, const void* source);
  // Nothing when index is out of range.
  void Delete(int index);

  // Sorts elements from..to inclusive (from < 0: 0; to < 0 or >= count: the
  // last). A null compare orders the raw bytes. Equal elements keep no order.
  void Sort(CompareFunc compare, int from = -1, int to = -1);
  // Binary search of an array sorted by the same compare: the index of an
  // equal element or -1; insertPos (when given) receives the position where
  // the key keeps the array sorted.
  int Search(const void* key, CompareFunc compare, int* insertPos = nullptr) const;
  // Linear search from start for the first equal element; -1 when none.
  int Find(const void* key, int start, CompareFunc compare) const;

 private:
  int Compare(CompareFunc compare, const void* key, int index) const;

  int32_t elementSize_ = 0;
  char* data_ = nullptr;
  uint32_t count_ = 0;
  int32_t capacity_ = 0;
  int32_t step_ = 0;
};

template <class T>
class MyArray;

// Array of pointers; when owns is set, ClearAll and the destructor delete the
// elements. Delete (index) only removes the slot.
template <class T>
class MyArray<T*> : public BaseArray {
 public:
  explicit MyArray(int initial = 20, int step = 20, bool owns = false)
      : BaseArray(sizeof(T*), initial, step), owns_(owns) {}
  ~MyArray() override { ClearAll(); }

  bool Owns() const { return owns_; }
  void SetOwns(bool owns) { owns_ = owns; }

  T* Add(T* element) {
    Append(&element);
    OnAdd(element);
    return element;
  }
  T* Insert(int index, T* element) {
    BaseArray::Insert(index, &element);
    OnAdd(element);
    return element;
  }
  T* Get(int index) const {
    auto slot = static_cast<T**>(Item(index));
    return slot ? *slot : nullptr;
  }
  void ClearAll() {
    for (int i = 0; i < Count(); ++i) DeleteElement(*static_cast<T**>(ItemPtr(i)), owns_);
    Clear();
  }

 protected:
  // Called after every Add and Insert.
  virtual void OnAdd(T* /*element*/) {}
  virtual void DeleteElement(T* element, bool owns) {
    if (owns && element) delete element;
  }

 private:
  bool owns_;
};

// Elements held by value and copied with their bytes.
template <class T>
class MyRefArray : public BaseArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved and copied as raw bytes");

 public:
  explicit MyRefArray(int initial = 20, int step = 20) : BaseArray(sizeof(T), initial, step) {}
  ~MyRefArray() override { Clear(); }

  T* Add(const T& element) { return static_cast<T*>(Append(&element)); }
  T* Insert(int index, const T& element) { return static_cast<T*>(BaseArray::Insert(index, &element)); }
  T* Get(int index) const { return static_cast<T*>(Item(index)); }
  virtual void Clear() { BaseArray::Clear(); }
  virtual void Delete(int index) { BaseArray::Delete(index); }
};

// Plain values (usually pointers the array does not own).
template <class T>
class MyValArray : public BaseArray {
  static_assert(std::is_trivially_copyable_v<T>, "values are moved and copied as raw bytes");

 public:
  explicit MyValArray(int initial = 20, int step = 20) : BaseArray(sizeof(T), initial, step) {}

  void Add(T value) { Append(&value); }
  void Insert(int index, T value) { BaseArray::Insert(index, &value); }
  // The value at index, or a value-initialised T when out of range.
  T Get(int index) const {
    auto slot = static_cast<const T*>(Item(index));
    return slot ? *slot : T{};
  }
};
