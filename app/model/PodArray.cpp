#include "PodArray.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace podarray {
namespace {

// Below this the C library's heap serves better than a mapping of its own.
constexpr size_t kMapped = size_t(256) << 10;

size_t PageRound(size_t bytes) {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

bool IsMapped(size_t bytes) { return bytes >= kMapped; }

std::atomic<FailHook> g_failHook{nullptr};
bool Fails(size_t bytes) {
  FailHook hook = g_failHook.load(std::memory_order_relaxed);
  return hook && hook(bytes);
}

// Large arrays are filled soon after they are made: huge pages spare most of
// the page faults (a fault per 4 KiB page is what filling one costs most).
constexpr size_t kHuge = size_t(2) << 20;
void AdviseHuge(void* p, size_t bytes) {
  if (bytes >= kHuge) madvise(p, bytes, MADV_HUGEPAGE);
}

}  // namespace

FailHook SetFailHook(FailHook hook) { return g_failHook.exchange(hook); }

void* Allocate(size_t bytes) {
  if (Fails(bytes)) return nullptr;
  if (!IsMapped(bytes)) return std::malloc(bytes);
  void* p = mmap(nullptr, PageRound(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  AdviseHuge(p, PageRound(bytes));
  return p;
}

void* Resize(void* p, size_t oldBytes, size_t newBytes, size_t keep) {
  if (newBytes > oldBytes && Fails(newBytes)) return nullptr;
  if (IsMapped(oldBytes) && IsMapped(newBytes)) {
    void* q = mremap(p, PageRound(oldBytes), PageRound(newBytes), MREMAP_MAYMOVE);
    if (q == MAP_FAILED) return nullptr;
    AdviseHuge(q, PageRound(newBytes));
    return q;
  }
  if (!IsMapped(oldBytes) && !IsMapped(newBytes)) return std::realloc(p, newBytes);
  void* q = Allocate(newBytes);
  if (!q) return nullptr;
  std::memcpy(q, p, keep < newBytes ? keep : newBytes);
  Free(p, oldBytes);
  return q;
}

void Free(void* p, size_t bytes) {
  if (!p) return;
  if (IsMapped(bytes))
    munmap(p, PageRound(bytes));
  else
    std::free(p);
}

}  // namespace podarray
