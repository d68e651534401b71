// Running out of memory in a load stops that file with a message, keeps the
// records loaded before, and leaves the model able to load the next file. The
// test replaces the allocation functions of this program, so it has a program
// of its own: one allocation chosen by number fails (and the large pages of
// the store), or every request from a size on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "LogModel.h"
#include "ModelTestSupport.h"
#include "PodArray.h"
#include "Questions.h"
#include "SquidReader.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_left{-1};             // allocations before the one that fails; below 0: none
std::atomic<size_t> g_largeFrom{0};       // 0: off; else requests of at least this size fail
std::atomic<long> g_counted{0};           // allocations while armed

bool Fails(size_t bytes) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  g_counted.fetch_add(1, std::memory_order_relaxed);
  size_t large = g_largeFrom.load(std::memory_order_relaxed);
  if (large && bytes >= large) return true;
  return g_left.load(std::memory_order_relaxed) >= 0 && g_left.fetch_sub(1) == 0;
}

}  // namespace

// The replacements pair malloc with free; the compiler cannot tell them from
// a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  if (Fails(n)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Fails(n) ? nullptr : std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Arms the failure for its lifetime: the allocation numbered failAt (from 0)
// fails, or, with largeFrom, every request of at least that many bytes.
class Shortage {
 public:
  Shortage(long failAt, size_t largeFrom) {
    g_counted = 0;
    g_left = failAt;
    g_largeFrom = largeFrom;
    previous_ = podarray::SetFailHook(Fails);
    g_armed = true;
  }
  ~Shortage() {
    g_armed = false;
    podarray::SetFailHook(previous_);
  }

 private:
  podarray::FailHook previous_;
};

std::string MakeLog(uint32_t seed, int lines) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  std::string log;
  long seconds = 1199142000;
  for (int i = 0; i < lines; ++i) {
    seconds += pick(600);
    log += std::to_string(seconds) + ".000 5 10.0." + std::to_string(pick(3)) + "." + std::to_string(pick(40)) +
           " TCP_MISS/200 " + std::to_string(pick(10) ? pick(90000) : (1LL << 33)) + " GET http://site" +
           std::to_string(pick(30)) + (pick(2) ? ".com/" : ".COM/") + "p" + std::to_string(pick(400)) +
           " - DIRECT/1.2.3.4 text/html\n";
  }
  return log;
}

// Where two snapshots part, for a readable failure.
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t line = got.rfind('\n', at == 0 ? 0 : at - 1);
  line = line == std::string::npos ? 0 : line + 1;
  return "got \"" + got.substr(line, got.find('\n', line) - line) + "\", want \"" +
         want.substr(line, want.find('\n', line) - line) + "\" (line " +
         std::to_string(std::count(got.begin(), got.begin() + long(line), '\n') + 1) + ")";
}

int Collect(void* messages, const QuestionBox& box) {
  static_cast<std::vector<std::string>*>(messages)->push_back(box.text);
  return qaOk;
}

// What loading the first `kept` records of one file and then all of another
// gives when nothing runs short.
std::string Reference(const std::vector<UrlInfo>& first, size_t kept, const std::vector<UrlInfo>& second) {
  LogModel m;
  m.RestoreModes(0, 0, 0);
  for (size_t i = 0; i < kept; ++i) m.OnLogRecord(first[i]);
  m.EndLoad();
  for (const UrlInfo& r : second) m.OnLogRecord(r);
  m.EndLoad();
  m.SetGroup(0);
  return ModelSnapshot(m);
}

struct Outcome {
  std::vector<std::string> messages;
  std::string snapshot;
  bool threw = false;
};

Outcome LoadShort(const LoadOptions& options, const char* first, const char* second, long failAt, size_t largeFrom) {
  Outcome o;
  QuestionHook previous = SetQuestionHandler(Collect, &o.messages);
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(options);
  try {
    Shortage shortage(failAt, largeFrom);
    m.Load(kFormatSquid, first);
  } catch (const std::bad_alloc&) {
    o.threw = true;
  }
  m.Load(kFormatSquid, second);
  SetQuestionHandler(previous.handler, previous.data);
  o.snapshot = ModelSnapshot(m);
  return o;
}

// The records a message says were loaded; -1 when it is not the message.
long LoadedIn(const std::string& message, const char* path) {
  std::string head = std::string("Not enough memory to load ") + path + "; ";
  if (message.compare(0, head.size(), head) != 0) return -1;
  char* end = nullptr;
  long n = std::strtol(message.c_str() + head.size(), &end, 10);
  return std::string(end) == " records loaded" ? n : -1;
}

LoadOptions Options(bool chunked, int threads) {
  LoadOptions o;
  o.chunkedFrom = 0;
  o.chunked = chunked;
  o.chunks.threads = threads;
  o.chunks.chunkBytes = 8192;
  return o;
}

}  // namespace

TEST(OutOfMemoryTest, AnAllocationThatFailsAnywhereInALoadKeepsWhatWasLoaded) {
  TempLog first(MakeLog(1, 1500)), second(MakeLog(2, 200));
  const std::vector<UrlInfo> a = SequentialRecords(first.Path()), b = SequentialRecords(second.Path());
  ASSERT_GT(a.size(), 1000u);
  const std::string whole = Reference(a, a.size(), b);
  struct Case {
    const char* name;
    LoadOptions options;
  } cases[] = {{"one record at a time", Options(false, 0)},
               {"chunks, one worker", Options(true, 1)},
               {"chunks, two workers", Options(true, 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // How many allocations a whole load makes: every one of them (every few
    // of the many a load one record at a time makes) fails once in turn.
    {
      Shortage count(-1, 0);
      LogModel m;
      m.SetLoadOptions(c.options);
      m.Load(kFormatSquid, first.Path());
    }
    const long total = g_counted;
    ASSERT_GT(total, 10);
    const long step = std::max(1L, total / 150);
    int stopped = 0;
    for (long at = 0; at <= total + 50; at += step) {
      SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total));
      Outcome o = LoadShort(c.options, first.Path(), second.Path(), at, 0);
      ASSERT_FALSE(o.threw) << "no allocation failure leaves the load";
      if (o.messages.empty()) {
        EXPECT_EQ(FirstDifference(o.snapshot, whole), "");
        continue;
      }
      ASSERT_EQ(o.messages.size(), 1u) << o.messages[0];
      long kept = LoadedIn(o.messages[0], first.Path());
      ASSERT_GE(kept, 0) << o.messages[0];
      ASSERT_LE(size_t(kept), a.size());
      std::string want = Reference(a, size_t(kept), b);
      if (size_t(kept) == a.size() && o.snapshot != want) {
        // The records are in, and some counts of the trees found no room:
        // the store must be whole all the same.
        EXPECT_EQ(o.snapshot.substr(0, o.snapshot.find("\n0 ")), want.substr(0, want.find("\n0 ")));
      } else {
        EXPECT_EQ(FirstDifference(o.snapshot, want), "") << kept << " records kept";
      }
      ++stopped;
    }
    EXPECT_GT(stopped, 0);
  }
}

TEST(OutOfMemoryTest, NoRoomForLargeRequestsStopsTheFileAfterSomeRecords) {
  TempLog first(MakeLog(3, 150000)), second(MakeLog(4, 300));
  const std::vector<UrlInfo> a = SequentialRecords(first.Path()), b = SequentialRecords(second.Path());
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunks" : "one record at a time");
    // The arrays of a load outgrow this after some ten thousands of records;
    // the readers' own buffers stay below it.
    Outcome o = LoadShort(Options(chunked, 2), first.Path(), second.Path(), -1, size_t(2) << 20);
    ASSERT_FALSE(o.threw);
    ASSERT_EQ(o.messages.size(), 1u);
    long kept = LoadedIn(o.messages[0], first.Path());
    EXPECT_GT(kept, 1000) << o.messages[0];
    EXPECT_LT(size_t(kept), a.size()) << o.messages[0];
    EXPECT_EQ(FirstDifference(o.snapshot, Reference(a, size_t(std::max(kept, 0L)), b)), "");
  }
}

// An allocation failing anywhere while a time range is applied leaves the
// model whole or empty, with a message, never a store the trees disagree
// with; the range applied next with room is exact again.
TEST(OutOfMemoryTest, AnAllocationThatFailsWhileARangeIsAppliedLeavesAConsistentModel) {
  TempLog log(MakeLog(5, 1500));
  TimeInfo from, to;
  from.FromTime(1199142000 + 86400);
  to.FromTime(1199142000 + 2 * 86400);
  auto ranged = [&](const LoadOptions& options) {
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(options);
    ReadOptions read;
    read.from = from;
    read.to = to;
    m.SetReadOptions(read);
    m.Load(kFormatSquid, log.Path());
    return ModelSnapshot(m);
  };
  LoadOptions keep = Options(false, 0), reread = keep;
  reread.keepLines = false;
  const std::string want = ranged(reread);
  long total = 0;
  {
    LogModel m;
    m.SetLoadOptions(keep);
    m.Load(kFormatSquid, log.Path());
    Shortage count(-1, 0);
    m.ReloadWithRange(from, to);
    total = g_counted;
  }
  ASSERT_GT(total, 5);
  for (long at = 0; at <= total; ++at) {
    SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(total));
    std::vector<std::string> messages;
    QuestionHook previous = SetQuestionHandler(Collect, &messages);
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(keep);
    m.Load(kFormatSquid, log.Path());
    bool threw = false;
    try {
      Shortage shortage(at, 0);
      m.ReloadWithRange(from, to);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    SetQuestionHandler(previous.handler, previous.data);
    ASSERT_FALSE(threw);
    const std::string got = ModelSnapshot(m);
    if (messages.empty()) {
      EXPECT_EQ(FirstDifference(got, want), "");
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], "Not enough memory to apply the time range");
      EXPECT_EQ(m.RecordCount(), 0) << "nothing half made stays";
    }
    ASSERT_TRUE(m.ReloadWithRange(from, to));
    EXPECT_EQ(FirstDifference(ModelSnapshot(m), want), "");
  }
}
