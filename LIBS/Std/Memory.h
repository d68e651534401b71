#pragma once
// Allocation helpers, the memory readability probe and the reference-counted base.
#include <cstddef>
#include <mutex>

void* Alloc(size_t n);
void Free(void* p);
void* ReAlloc(void* p, size_t n);
// n + 1 bytes, the first n zeroed.
void* AllocZero(size_t n);
// New zeroed block of n + 1 bytes holding the text of p cut at n; frees p.
char* ResizeText(char* p, size_t n);

// Whether n bytes at p are readable; the last unreadable pointer is remembered.
bool IsReadable(const void* p, size_t n);

class ZRefObject {
 public:
  ZRefObject() = default;
  virtual ~ZRefObject() = default;
  ZRefObject(const ZRefObject&) = delete;
  ZRefObject& operator=(const ZRefObject&) = delete;
  virtual void AddRef();
  // Deletes the object when the count drops below 1.
  virtual void Release();
  int RefCount() const { return count_; }

 private:
  std::mutex lock_;
  int count_ = 0;
};
