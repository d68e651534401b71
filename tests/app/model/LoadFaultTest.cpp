// A load cut short must leave the model whole: by a fault the user chose to
// ignore (stood in for here by what the crash handler does, a jump back to the
// innermost recovery point that drops the frames between without their
// destructors), by Abort in the merge after the read, by a clear from the
// messages it pumps. The loaded files always match the rows, no helper thread
// outlives the frames it reads, and no file stays open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "LogModel.h"
#include "MessagePump.h"
#include "ModelTestSupport.h"
#include "Operation.h"
#include "Questions.h"
#include "Recovery.h"

namespace {

// ---- the crash handler, as far as a load sees it

// A recovery point is a sigsetjmp; a fault jumps to the innermost one, which
// then answers as Ignore does.
struct Point {
  sigjmp_buf env;
  Point* outer;
};
thread_local Point* t_point = nullptr;
int g_ignored = 0;

bool SimulatedRecoveryPoint(void (*body)(void* data), void* data) {
  Point point;
  point.outer = t_point;
  if (sigsetjmp(point.env, 0) == 0) {
    t_point = &point;
    try {
      body(data);
    } catch (...) {
      t_point = point.outer;
      throw;
    }
    t_point = point.outer;
    return true;
  }
  t_point = point.outer;
  ++g_ignored;
  return false;
}

// Faults here: back to the innermost recovery point, the frames between dropped.
[[noreturn]] void Fault() { siglongjmp(t_point->env, 1); }

// A command of the window: a recovery point around the whole of it. Answers
// whether it returned (rather than being abandoned).
template <class F>
bool Command(F&& f) {
  return SimulatedRecoveryPoint([](void* data) { (*static_cast<std::remove_reference_t<F>*>(data))(); },
                                const_cast<void*>(static_cast<const void*>(&f)));
}

// What the progress window shows, and the Abort button, pressed when press()
// says so.
struct StageSink : ZOperationSink {
  std::string text;
  std::function<bool()> press;
  void Attach(ZOperation&) override {}
  void Detach(ZOperation&) override {}
  void Finish(ZOperation&) override {}
  void ShowText(ZOperation&, const char* format, va_list args) override {
    if (!format) return;
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    text = buffer;
  }
  void SetPercent(ZOperation&, int) override {}
  void ShowAbort(ZOperation&, bool) override {}
  bool CheckAbort(ZOperation&) override {
    if (!press || !press()) return false;
    press = nullptr;
    return true;
  }
};

StageSink* g_sink = nullptr;
// Run on every pumped message; the test's stand-in for the user's events.
std::function<void()> g_onPump;
int g_pumps = 0;
void Pump(WindowHandle) {
  ++g_pumps;
  if (g_onPump) g_onPump();
}

std::vector<std::string> g_asked;
int g_answer = qaYes;
int Answer(void*, const QuestionBox& box) {
  g_asked.push_back(box.text);
  return g_answer;
}

size_t Entries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}
size_t Threads() { return Entries("/proc/self/task"); }
size_t OpenFiles() { return Entries("/proc/self/fd"); }

// The seams of a window, for one test: the recovery points, the progress
// window, the pump and the questions.
class LoadFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    previousRecovery_ = SetRecoveryHook(SimulatedRecoveryPoint);
    previousSink_ = SetDefaultOperationSink(&sink_);
    previousPump_ = SetMessagePumpHook(Pump);
    previousQuestion_ = SetQuestionHandler(Answer, nullptr);
    g_sink = &sink_;
    g_onPump = nullptr;
    g_pumps = 0;
    g_ignored = 0;
    g_asked.clear();
    g_answer = qaYes;
    threads_ = Threads();
  }
  void TearDown() override {
    g_onPump = nullptr;
    g_sink = nullptr;
    SetQuestionHandler(previousQuestion_.handler, previousQuestion_.data);
    SetMessagePumpHook(previousPump_);
    SetDefaultOperationSink(previousSink_);
    SetRecoveryHook(previousRecovery_);
  }
  // Faults once, at the first pumped message for which when() holds.
  void FaultWhen(std::function<bool()> when) {
    g_onPump = [when = std::move(when)] {
      if (!when()) return;
      g_onPump = nullptr;
      Fault();
    };
  }
  bool Shows(const char* step) const { return sink_.text.find(step) != std::string::npos; }
  // A helper thread of the merge runs now.
  bool HelperRuns() const { return Threads() > threads_; }

  StageSink sink_;
  size_t threads_ = 0;

 private:
  RecoveryHook previousRecovery_ = nullptr;
  ZOperationSink* previousSink_ = nullptr;
  MessagePumpHook previousPump_ = nullptr;
  QuestionHook previousQuestion_{};
};

// Many hosts, sites and URLs, repeated now and then: every step of the merge
// runs long enough to pump messages, and its halves go to two cores.
std::string ManyRequests(uint32_t seed, int lines) {
  std::mt19937 rng(seed);
  std::string log;
  log.reserve(size_t(lines) * 110);
  long seconds = 1199142000;
  for (int i = 0; i < lines; ++i) {
    seconds += long(rng() % 40);
    const uint32_t host = rng() % 9000;
    log += std::to_string(seconds) + ".250 7 10.1." + std::to_string(host / 250) + "." + std::to_string(host % 250) +
           " TCP_MISS/200 " + std::to_string(rng() % 50000) + " GET http://site" + std::to_string(rng() % 3000) +
           ".example/p" + std::to_string(rng() % 40) + " - DIRECT/1.2.3.4 text/html\n";
  }
  return log;
}

constexpr int kLines = 60000;

LoadOptions Sequential() {
  LoadOptions o;
  o.chunked = false;
  return o;
}

LoadOptions Chunked() {
  LoadOptions o;
  o.chunkedFrom = 0;
  o.chunks.threads = 2;
  o.chunks.chunkBytes = 64 * 1024;
  return o;
}

// The records of a snapshot in one order: a display sort orders ties either way.
std::string Canonical(const std::string& snapshot) {
  std::istringstream in(snapshot);
  std::string line, head, rest;
  std::vector<std::string> records;
  std::getline(in, head);
  while (std::getline(in, line)) {
    if (line.rfind("tree ", 0) == 0) {
      rest = line + "\n";
      break;
    }
    records.push_back(line);
  }
  while (std::getline(in, line)) rest += line + "\n";
  std::sort(records.begin(), records.end());
  std::string out = head + "\n";
  for (const std::string& r : records) out += r + "\n";
  return out + rest;
}

// The trees count every request of the store once, and the loaded files
// account for every one of them.
void ExpectWhole(LogModel& m) {
  int64_t requests = 0, bytes = 0;
  for (int i = 0; i < m.RecordCount(); ++i) {
    requests += int64_t(m.Row(i).requests);
    bytes += m.Row(i).size;
  }
  for (int kind : {gkSite, gkAddress, gkDate}) {
    int64_t visited = 0, loaded = 0;
    m.GroupTree(kind).Visit([&](ZBTreeBase* node, int) {
      visited += static_cast<Names*>(node)->object.visited;
      loaded += static_cast<Names*>(node)->object.loaded;
      return true;
    });
    EXPECT_EQ(visited, requests) << "tree " << kind;
    EXPECT_EQ(loaded, bytes) << "tree " << kind;
  }
  int64_t accepted = 0;
  size_t lines = 0;
  for (const LoadedFile& f : m.LoadedFiles()) {
    accepted += f.result.counts.accepted;
    EXPECT_EQ(f.firstLine, lines) << f.path;
    lines += f.lines;
  }
  EXPECT_EQ(accepted, requests) << "the loaded files account for the rows";
  // A time range made again from the kept lines gives the same store.
  if (m.LinesKept()) {
    const std::string before = Canonical(ModelSnapshot(m));
    EXPECT_TRUE(m.ReloadWithRange(TimeInfo(), TimeInfo()));
    EXPECT_EQ(Canonical(ModelSnapshot(m)), before) << "the kept lines are the rows";
  }
}

}  // namespace

// A fault while reading, then Ignore: the load ends as a stopped one, with the
// records read so far, and the file is listed with their counts.
TEST_F(LoadFaultTest, AFaultWhileReadingEndsTheLoadAsAStopWithWhatWasRead) {
  // Long enough that the workers are still at it when the fault comes.
  TempLog first(ManyRequests(1, 3000)), log(ManyRequests(2, 10 * kLines));
  struct Case {
    const char* name;
    LoadOptions options;
    int pump;  // the pumped message that faults, once records have come
  } cases[] = {{"one record at a time", Sequential(), 2500}, {"on every core", Chunked(), 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(c.options);
    m.Load(kFormatSquid, first.Path());
    const int before = g_pumps;
    const size_t texts = m.DistinctTexts();
    g_ignored = 0;
    sink_.text.clear();
    FaultWhen([&] {
      const bool merging = Shows("Sorting") || Shows("Merging") || Shows("Counting");
      return !merging && g_pumps - before >= c.pump && m.DistinctTexts() > texts;
    });
    ReadResult read;
    EXPECT_TRUE(Command([&] { read = m.Load(kFormatSquid, log.Path()); })) << "the load took the fault itself";
    ASSERT_EQ(g_ignored, 1);
    EXPECT_TRUE(read.opened);
    EXPECT_TRUE(read.stopped);
    ASSERT_EQ(m.LoadedFiles().size(), 2u) << "the file is listed";
    const LoadedFile& file = m.LoadedFiles()[1];
    EXPECT_TRUE(file.result.stopped);
    EXPECT_GT(file.result.counts.accepted, 0);
    EXPECT_LT(file.result.counts.accepted, 10 * kLines);
    EXPECT_EQ(size_t(file.result.counts.accepted), file.lines);
    EXPECT_GE(file.result.counts.read, file.result.counts.accepted);
    EXPECT_NE(m.FindLoaded(log.Path()), nullptr) << "a second load of it asks first";

    // Exactly the first records of the file, after those of the first one.
    LogModel reference;
    reference.RestoreModes(0, 0, 0);
    for (const UrlInfo& r : SequentialRecords(first.Path())) reference.OnLogRecord(r);
    int64_t handed = 0;
    ZOperation operation;
    PRPeriod period(700);
    ReadSquidLog(nullptr, operation, period, log.Path(), [&](const UrlInfo& r) {
      reference.OnLogRecord(r);
      return ++handed < file.result.counts.accepted;
    });
    reference.EndLoad();
    EXPECT_EQ(ModelSnapshot(m), ModelSnapshot(reference));
    ExpectWhole(m);
  }
}

// A fault in the merge after the read, then Ignore, wherever it comes: in a
// sort or the merge with a helper thread at work on the other half, in a sort
// without one, or while the trees take their counts. The model is as it was
// before the load, the file not listed; the next load of it is whole.
TEST_F(LoadFaultTest, AFaultInTheMergeLeavesTheModelAsBeforeTheLoad) {
  TempLog first(ManyRequests(3, 4000)), log(ManyRequests(4, kLines));
  struct Case {
    const char* name;
    std::function<bool()> when;
    bool displaySort;  // the store is in a display order: the merge sorts it back first
  } cases[] = {
      {"a sort, its helper at work", [&] { return Shows("Sorting") && HelperRuns(); }, false},
      {"a sort, no helper", [&] { return Shows("Sorting") && !HelperRuns(); }, false},
      {"after a display sort", [&] { return Shows("Merging") && HelperRuns(); }, true},
      {"the merge, its helper at work", [&] { return Shows("Merging") && HelperRuns(); }, false},
      {"the trees", [&] { return Shows("Counting"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const LoadOptions& options : {Sequential(), Chunked()}) {
      LogModel m;
      m.RestoreModes(0, 0, 0);
      m.SetLoadOptions(options);
      m.Load(kFormatSquid, first.Path());
      if (c.displaySort) m.SetSortMode(-4);
      const std::string before = Canonical(ModelSnapshot(m));
      g_ignored = 0;
      FaultWhen(c.when);
      ReadResult read;
      EXPECT_TRUE(Command([&] { read = m.Load(kFormatSquid, log.Path()); })) << "the load took the fault itself";
      ASSERT_EQ(g_ignored, 1) << "the fault came";
      EXPECT_EQ(Threads(), threads_) << "no helper outlives the fault";
      EXPECT_TRUE(read.stopped);
      EXPECT_EQ(Canonical(ModelSnapshot(m)), before);
      ASSERT_EQ(m.LoadedFiles().size(), 1u);
      EXPECT_EQ(m.FindLoaded(log.Path()), nullptr);
      EXPECT_TRUE(m.LinesKept());
      ExpectWhole(m);

      m.SetSortMode(0);
      m.Load(kFormatSquid, log.Path());
      LogModel reference;
      reference.RestoreModes(0, 0, 0);
      reference.SetLoadOptions(options);
      reference.Load(kFormatSquid, first.Path());
      reference.Load(kFormatSquid, log.Path());
      EXPECT_EQ(Canonical(ModelSnapshot(m)), Canonical(ModelSnapshot(reference)));
      ExpectWhole(m);
    }
  }
}

// What a load holds goes with it: the file, the stream's thread, the
// workers. Many faults, each ignored, leave no file open.
TEST_F(LoadFaultTest, IgnoredFaultsLeaveNoFileOpenNorThreadRunning) {
  TempLog log(ManyRequests(5, kLines));
  const std::string zipped = std::string(log.Path()) + ".gz";
  ASSERT_EQ(std::system(("gzip -c '" + std::string(log.Path()) + "' > '" + zipped + "'").c_str()), 0);
  LogModel m;
  m.RestoreModes(0, 0, 0);
  const size_t files = OpenFiles();
  int faults = 0;
  for (int round = 0; round < 3; ++round) {
    for (const LoadOptions& options : {Sequential(), Chunked()}) {
      m.SetLoadOptions(options);
      for (const char* path : {log.Path(), zipped.c_str()}) {
        for (int stage = 0; stage < 3; ++stage) {
          const int start = g_pumps;
          if (stage == 0) FaultWhen([&] { return g_pumps - start == 3; });
          if (stage == 1) FaultWhen([&] { return Shows("Sorting"); });
          if (stage == 2) FaultWhen([&] { return Shows("Merging"); });
          g_ignored = 0;
          Command([&] { m.Load(kFormatSquid, path); });
          ASSERT_EQ(g_ignored, 1) << path << " stage " << stage;
          ++faults;
          EXPECT_EQ(OpenFiles(), files) << path << " stage " << stage;
          EXPECT_EQ(Threads(), threads_) << path << " stage " << stage;
        }
      }
    }
  }
  EXPECT_EQ(faults, 36);
  ExpectWhole(m);
  std::remove(zipped.c_str());
}

// Abort in the merge is polled as in the read: "Terminate loading?", and Yes
// takes the load back whole, in every step; No lets it end as it would.
TEST_F(LoadFaultTest, AbortInTheMergeAsksAndYesTakesTheLoadBack) {
  TempLog first(ManyRequests(6, 3000)), log(ManyRequests(7, kLines));
  for (const char* step : {"Sorting", "Merging", "Counting"}) {
    for (int answer : {qaYes, qaNo}) {
      SCOPED_TRACE(std::string(step) + (answer == qaYes ? ", Yes" : ", No"));
      LogModel m;
      m.RestoreModes(0, 0, 0);
      m.Load(kFormatSquid, first.Path());
      const std::string before = ModelSnapshot(m);
      g_asked.clear();
      g_answer = answer;
      sink_.press = [&] { return Shows(step); };
      const ReadResult read = m.Load(kFormatSquid, log.Path());
      ASSERT_EQ(g_asked.size(), 1u) << "Abort pressed while the progress window said " << step;
      EXPECT_EQ(g_asked[0], "Terminate loading?");
      if (answer == qaYes) {
        EXPECT_TRUE(read.stopped);
        EXPECT_EQ(ModelSnapshot(m), before);
        EXPECT_EQ(m.LoadedFiles().size(), 1u);
      } else {
        LogModel whole;
        whole.RestoreModes(0, 0, 0);
        whole.Load(kFormatSquid, first.Path());
        whole.Load(kFormatSquid, log.Path());
        EXPECT_FALSE(read.stopped);
        EXPECT_EQ(ModelSnapshot(m), ModelSnapshot(whole));
      }
      ExpectWhole(m);
    }
  }
}

// A clear from the messages the merge pumps undoes the load, then clears.
TEST_F(LoadFaultTest, AClearWhileTheLoadMergesLeavesTheModelEmpty) {
  TempLog first(ManyRequests(8, 2000)), log(ManyRequests(9, kLines));
  for (const char* step : {"Sorting", "Merging", "Counting"}) {
    SCOPED_TRACE(step);
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.Load(kFormatSquid, first.Path());
    bool cleared = false;
    g_onPump = [&] {
      if (cleared || !Shows(step)) return;
      cleared = true;
      m.Clear();
    };
    m.Load(kFormatSquid, log.Path());
    g_onPump = nullptr;
    ASSERT_TRUE(cleared);
    EXPECT_EQ(m.RecordCount(), 0);
    EXPECT_TRUE(m.LoadedFiles().empty());
    ExpectWhole(m);
    m.Load(kFormatSquid, log.Path());
    EXPECT_EQ(m.LoadedFiles().size(), 1u);
    ExpectWhole(m);
  }
}
