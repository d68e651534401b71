#include "Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(Memory, AllocZeroAndResizeText) {
  auto* p = static_cast<unsigned char*>(AllocZero(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << i;
  Free(p);

  char* text = static_cast<char*>(Alloc(8));
  std::strcpy(text, "abcdefg");
  text = ResizeText(text, 4);
  EXPECT_STREQ(text, "abc") << "the copy keeps size - 1 characters";
  text = ResizeText(text, 20);
  EXPECT_STREQ(text, "abc");
  Free(text);
  Free(nullptr);
  void* grown = ReAlloc(nullptr, 10);
  EXPECT_NE(grown, nullptr) << "a null block allocates";
  Free(grown);
}

TEST(Memory, IsReadableNeverFaults) {
  long page = sysconf(_SC_PAGESIZE);
  void* block = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto* bytes = static_cast<char*>(block);
  ASSERT_EQ(mprotect(bytes + page, size_t(page), PROT_NONE), 0);
  EXPECT_TRUE(IsReadable(bytes, 16));
  EXPECT_FALSE(IsReadable(bytes + page, 4));
  EXPECT_FALSE(IsReadable(bytes + page - 4, 8)) << "a range running into a locked page";
  EXPECT_FALSE(IsReadable(nullptr, 1));
  munmap(block, size_t(page) * 2);
}

namespace {
int g_destroyed = 0;
struct Counted : ZRefObject {
  ~Counted() override { ++g_destroyed; }
};
}  // namespace

TEST(Memory, ZRefObjectDeletesItselfOnLastRelease) {
  auto* object = new Counted;
  EXPECT_EQ(object->RefCount(), 0);
  object->AddRef();
  object->AddRef();
  object->Release();
  EXPECT_EQ(g_destroyed, 0);
  object->Release();
  EXPECT_EQ(g_destroyed, 1);
}
