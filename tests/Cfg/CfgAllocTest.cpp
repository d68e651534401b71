// Hostile lengths and counts must not turn into allocations: this binary
// replaces operator new to watch what a load asks for. Kept apart from the
// other tests so that they keep the sanitizers' own new and delete checks.
#include <gtest/gtest.h>

// The replacements below are the allocator: malloc and free are their match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>
#include <new>

#include "CfgTestUtil.h"
#include "ZConfig.h"

namespace {

bool g_watch = false;
size_t g_largest = 0;
size_t g_total = 0;

void* Allocate(size_t n) {
  if (g_watch) {
    g_largest = std::max(g_largest, n);
    g_total += n;
  }
  return std::malloc(n ? n : 1);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

struct Usage {
  bool loaded;
  size_t largest;
  size_t total;
};

Usage Load(const Bytes& file) {
  ZTreeConfigPtr tree(CreateTreeConfig());
  g_largest = g_total = 0;
  g_watch = true;
  bool loaded = tree->LoadBytes(file.data(), file.size());
  g_watch = false;
  return {loaded, g_largest, g_total};
}

TEST(CfgAlloc, HostileFilesAllocateNoMoreThanTheirSize) {
  struct Row {
    const char* name;
    Bytes file;
    bool loads;
  };
  ByteBuilder deep;
  deep.Header().List(1);
  for (int i = 0; i < 5000; ++i) deep.Name("n").U8(tvNone).List(1);  // the last count is a lie
  const Row rows[] = {
      {"name length 65535", ByteBuilder().Header().List(1).U16(65535).Text("abc").Build(), false},
      {"block length 4 GiB", ByteBuilder().Header().List(1).Name("B").U8(tvBinary).U32(0xFFFFFFFF).Build(), false},
      {"string length 2 GiB", ByteBuilder().Header().List(1).Name("S").U8(tvString).U32(0x80000000).Build(), false},
      {"signature length 4 GiB", ByteBuilder().U32(0x45657254).U32(0xFFFFFFFF).Text("RTSm0001").Build(), false},
      {"2^32 - 1 children", ByteBuilder().Header().List(0xFFFFFFFF).Name("A").U8(tvNone).List(0).Build(), true},
      {"2^32 - 1 children of a child",
       ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(0xFFFFFFFF).Name("B").U8(7).Build(), false},
      {"5000 levels", deep.Build(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Usage use = Load(row.file);
    EXPECT_EQ(use.loaded, row.loads);
    // Each key costs a fixed amount; nothing grows with a count or a length
    // that the file does not back with bytes.
    EXPECT_LE(use.largest, 64 * row.file.size() + 4096);
    EXPECT_LE(use.total, 64 * row.file.size() + 4096);
  }
}

// The watch itself sees a block that the file does hold.
TEST(CfgAlloc, LegitimateBlocksAreAllocated) {
  Bytes file = ByteBuilder().Header().List(1).Name("B").U8(tvBinary).U32(100000).Build();
  file.resize(file.size() + 100000, 0x42);
  file = ByteBuilder().Append(file).List(0).Build();
  Usage use = Load(file);
  EXPECT_TRUE(use.loaded);
  EXPECT_GE(use.largest, 100001u);
}

}  // namespace
