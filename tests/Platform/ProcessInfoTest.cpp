#include "ProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ProcessInfo, ExecutablePathNamesThisTestProgram) {
  const std::string& path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform");
  struct stat file;
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(ExecutableFolder() + "test_platform", path);
}

TEST(ProcessInfo, TickFollowsTheMonotonicClock) {
  using namespace std::chrono;
  auto ms = [] {
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  uint32_t before = ms();
  uint32_t tick = TickMs();
  uint32_t after = ms();
  EXPECT_LE(uint32_t(tick - before), uint32_t(after - before));
}

TEST(ProcessInfo, ThreadIdsDifferPerThread) {
  uint32_t main = CurrentThreadId();
  EXPECT_EQ(main, uint32_t(getpid())) << "the main thread's id is the process id";
  uint32_t other = 0;
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, main);
}

// Three pages: readable, inaccessible, and one given back to the system.
class ProbeTest : public testing::TestWithParam<bool (*)(const void*, size_t)> {
 protected:
  void SetUp() override {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    base_ = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
    ASSERT_EQ(munmap(base_ + 2 * page_, page_), 0);
  }
  void TearDown() override { munmap(base_, 2 * page_); }

  bool Probe(const void* p, size_t size) { return GetParam()(p, size); }

  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_P(ProbeTest, ReadableMemory) {
  int local = 7;
  std::vector<char> large(1 << 20);  // more pages than one batch of probes
  EXPECT_TRUE(Probe(&local, sizeof local));
  EXPECT_TRUE(Probe(large.data(), large.size()));
  EXPECT_TRUE(Probe(base_, page_)) << "a range that ends where the page ends";
  EXPECT_TRUE(Probe(base_ + page_, 0)) << "nothing to read";
}

TEST_P(ProbeTest, UnreadableMemory) {
  struct Case {
    const char* name;
    const void* p;
    size_t size;
  } cases[] = {
      {"null", nullptr, 4},
      {"inaccessible page", base_ + page_, 4},
      {"unmapped page", base_ + 2 * page_, 4},
      {"range running into the inaccessible page", base_ + page_ - 2, 4},
      {"range ending one byte past the readable page", base_, page_ + 1},
      {"range wrapping the address space", base_, ~size_t(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Probe(c.p, c.size));
  }
}

TEST_P(ProbeTest, FarUnreadablePageIsFound) {
  size_t pages = 200;  // past several batches of probes
  void* map = mmap(nullptr, pages * page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* block = static_cast<char*>(map);
  ASSERT_EQ(mprotect(block + (pages - 3) * page_, page_, PROT_NONE), 0);
  EXPECT_TRUE(Probe(block, (pages - 3) * page_));
  EXPECT_FALSE(Probe(block, pages * page_));
  EXPECT_FALSE(Probe(block + 5, (pages - 3) * page_));
  munmap(map, pages * page_);
}

TEST_P(ProbeTest, KeepsErrno) {
  errno = EINTR;
  Probe(base_ + page_, 4);
  EXPECT_EQ(errno, EINTR);
}

INSTANTIATE_TEST_SUITE_P(Probes, ProbeTest, testing::Values(&ProbeReadable, &ProbeReadableThroughPipe),
                         [](const testing::TestParamInfo<bool (*)(const void*, size_t)>& info) {
                           return std::string(info.index == 0 ? "Default" : "ThroughPipe");
                         });

}  // namespace
}  // namespace platform
