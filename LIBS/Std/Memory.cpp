#include "Memory.h"

#include <cstdlib>
#include <cstring>

#include "ProcessInfo.h"
#include "StrFuncs.h"

void* Alloc(size_t n) { return std::malloc(n ? n : 1); }

void Free(void* p) { std::free(p); }

void* ReAlloc(void* p, size_t n) { return std::realloc(p, n ? n : 1); }

void* AllocZero(size_t n) {
  void* p = std::malloc(n + 1);
  if (p) std::memset(p, 0, n);
  return p;
}

char* ResizeText(char* p, size_t n) {
  auto* block = static_cast<char*>(std::calloc(n + 1, 1));
  if (!block) return nullptr;
  StrCopy(block, p, int(n));
  block[n] = 0;
  Free(p);
  return block;
}

bool IsReadable(const void* p, size_t n) {
  // Remembered so that a walk over a bad chain stops probing the same address.
  static const void* lastBad = nullptr;
  if (!p) return false;
  if (p == lastBad) return false;
  size_t span = (n & ~size_t(3)) + 4;
  if (platform::ProbeReadable(p, span)) return true;
  lastBad = p;
  return false;
}

void ZRefObject::AddRef() {
  std::lock_guard<std::mutex> guard(lock_);
  ++count_;
}

void ZRefObject::Release() {
  bool last;
  {
    std::lock_guard<std::mutex> guard(lock_);
    last = --count_ < 1;
  }
  if (last) delete this;
}
