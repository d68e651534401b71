// A time range applied to the kept lines must leave the model exactly as the
// readers leave it when they read the files with that range: the store (texts
// and date of each record's first line inside the range, sizes, requests),
// the trees, the filter values and each file's line counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "LogModel.h"
#include "MessagePump.h"
#include "ModelTestSupport.h"
#include "Operation.h"
#include "Questions.h"

namespace {

TimeInfo At(int year, int month, int day, int hour, int minute, int second) {
  TimeInfo t;
  t.year = uint16_t(year);
  t.month = uint8_t(month);
  t.day = uint8_t(day);
  t.hour = uint16_t(hour);
  t.minute = uint16_t(minute);
  t.second = uint16_t(second);
  return t;
}

// Requests repeating in other letter cases, times going back and forth over
// two weeks of 2008 with lines on the ranges' very seconds, sizes past 31
// bits, and lines whose times no compact code holds: the epoch's zero (no
// time), and years past 2103.
std::string MakeLog(uint32_t seed, int lines) {
  const time_t edges[] = {At(2008, 1, 4, 0, 0, 0).ToTime(), At(2008, 1, 4, 23, 59, 59).ToTime(),
                          At(2008, 1, 3, 10, 20, 31).ToTime(), At(2008, 1, 9, 7, 0, 1).ToTime(),
                          At(2008, 1, 2, 12, 0, 0).ToTime()};
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "HOST-b", "host-B", "::1"};
  const char* urls[] = {"http://a.com/x", "http://A.com/X", "http://a.com/x/", "https://b.org/p?q=1",
                        "https://B.ORG/p?Q=1", "http://caf\xC3\xA9.fr/", "http://CAF\xC3\x89.fr/", "c.example:443",
                        "http://d.net/"};
  std::string log;
  for (int i = 0; i < lines; ++i) {
    long long seconds = 1199142000 + pick(14 * 86400);
    if (pick(200) == 0) seconds = pick(2) ? 0 : 4400000000LL + pick(1000);
    if (pick(100) == 0) seconds = edges[pick(5)] + pick(3) - 1;
    long long size = pick(9) ? pick(5000) : (1LL << 32) + pick(9);
    log += std::to_string(seconds) + ".5 " + std::to_string(pick(100)) + " " + hosts[pick(5)] + " TCP_MISS/200 " +
           std::to_string(size) + " GET " + urls[pick(9)] + " - " + (pick(8) ? "HIER_DIRECT" : "NONE") +
           "/1.2.3.4 text/html\n";
  }
  return log;
}

// Everything a user can see of a model, each file's line counts and the
// total size too.
std::string Snapshot(LogModel& m) {
  std::string out;
  for (const LoadedFile& f : m.LoadedFiles()) out += f.path + ": " + FormatLineCounts(f.result.counts) + "\n";
  return out + "size " + m.SizeText() + "\n" + ModelSnapshot(m);
}

struct Range {
  const char* name;
  TimeInfo from, to;
};

std::vector<Range> Ranges() {
  return {
      {"one day", At(2008, 1, 4, 0, 0, 0), At(2008, 1, 4, 23, 59, 59)},
      {"to a second", TimeInfo(), At(2008, 1, 3, 10, 20, 31)},
      {"from a second", At(2008, 1, 9, 7, 0, 1), TimeInfo()},
      {"before every line", At(1999, 1, 1, 0, 0, 0), At(1999, 12, 31, 23, 59, 59)},
      {"up to the far future", At(2008, 1, 10, 0, 0, 0), At(2200, 1, 1, 0, 0, 0)},
      {"from before 1970", At(1960, 1, 1, 0, 0, 0), At(2008, 1, 2, 12, 0, 0)},
      {"none", TimeInfo(), TimeInfo()},
  };
}

LoadOptions Options(bool keepLines, bool chunked) {
  LoadOptions o;
  o.keepLines = keepLines;
  o.chunked = chunked;
  o.chunkedFrom = 0;
  o.chunks.threads = 2;
  o.chunks.chunkBytes = 4096;
  return o;
}

// The readers' own filtering: the files read with the range.
std::string ReadWithRange(const std::vector<std::string>& paths, const Range& range, bool chunked) {
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(Options(false, chunked));
  ReadOptions read;
  read.from = range.from;
  read.to = range.to;
  m.SetReadOptions(read);
  for (const std::string& p : paths) m.Load(kFormatSquid, p.c_str());
  return Snapshot(m);
}

// Every range in turn on one model, each compared with the readers' filtering.
void ExpectRangesAsTheReaders(const std::vector<std::string>& paths, const LoadOptions& options) {
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(options);
  for (const std::string& p : paths) {
    m.Load(kFormatSquid, p.c_str());
    m.SetSortMode(-4);  // a display sort between loads must not disturb the lines' order
  }
  m.SetSortMode(0);
  EXPECT_EQ(m.LinesKept(), options.keepLines);
  EXPECT_EQ(m.LinesInKeyOrder(), options.keepLines) << "every load's merge kept the order";
  for (const Range& range : Ranges()) {
    SCOPED_TRACE(range.name);
    EXPECT_TRUE(m.ReloadWithRange(range.from, range.to));
    EXPECT_EQ(Snapshot(m), ReadWithRange(paths, range, options.chunked));
  }
}

// The lines a sequential pass accepts, counted and summed by hand: inside a
// range by their seconds since the epoch, a line without a time outside any
// range that has a side.
struct Sums {
  uint64_t requests = 0;
  int64_t bytes = 0;
};
Sums SumInRange(const std::vector<std::string>& paths, const Range& range) {
  Sums sums;
  for (const std::string& p : paths) {
    ZOperation operation;
    PRPeriod period(700);
    ReadSquidLog(nullptr, operation, period, p.c_str(), [&](const UrlInfo& r) {
      const bool open = range.from.IsEmpty() && range.to.IsEmpty();
      const bool inside = open || (!r.time.IsEmpty() && (range.from.IsEmpty() || r.time.ToTime() >= range.from.ToTime()) &&
                                   (range.to.IsEmpty() || r.time.ToTime() <= range.to.ToTime()));
      if (inside) {
        ++sums.requests;
        sums.bytes += r.size;
      }
      return true;
    });
  }
  return sums;
}

Sums SumStore(LogModel& m) {
  Sums sums;
  for (int i = 0; i < m.RecordCount(); ++i) {
    sums.requests += m.Row(i).requests;
    sums.bytes += m.Row(i).size;
  }
  return sums;
}

}  // namespace

TEST(TimeRangeTest, KeptLinesGiveWhatTheReadersGiveWithTheRange) {
  TempLog first(MakeLog(3, 6000)), second(MakeLog(4, 2500));
  const std::vector<std::string> paths = {first.Path(), second.Path(), first.Path()};
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sequential");
    ExpectRangesAsTheReaders(paths, Options(true, chunked));
    ExpectRangesAsTheReaders(paths, Options(false, chunked));  // read again
  }
  // And against a count by hand of the lines inside each range.
  LogModel m;
  m.RestoreModes(0, 0, 0);
  for (const std::string& p : paths) m.Load(kFormatSquid, p.c_str());
  for (const Range& range : Ranges()) {
    SCOPED_TRACE(range.name);
    m.ReloadWithRange(range.from, range.to);
    const Sums expected = SumInRange(paths, range), got = SumStore(m);
    EXPECT_EQ(got.requests, expected.requests);
    EXPECT_EQ(got.bytes, expected.bytes);
    EXPECT_EQ(m.TotalSize(), expected.bytes);
    int64_t accepted = 0;
    for (const LoadedFile& f : m.LoadedFiles()) accepted += f.result.counts.accepted;
    EXPECT_EQ(uint64_t(accepted), expected.requests);
  }
}

TEST(TimeRangeTest, RealLogsGiveWhatTheReadersGiveWithTheRange) {
  const std::vector<std::string> paths = RealSquidLogs();
  if (paths.empty()) GTEST_SKIP() << "real Squid logs not present";
  // The middle of what the logs span, and a day inside it.
  LogModel m;
  m.RestoreModes(0, 0, 0);
  for (const std::string& p : paths) m.Load(kFormatSquid, p.c_str());
  m.SetSortMode(5);
  ASSERT_GT(m.ShownCount(), 0);
  const TimeInfo early = m.Row(0).time, late = m.Row(m.ShownCount() - 1).time;
  m.SetSortMode(0);
  TimeInfo middle;
  middle.FromTime(early.ToTime() + (late.ToTime() - early.ToTime()) / 2);
  const Range ranges[] = {
      {"the later half", middle, TimeInfo()},
      {"the day of the middle", At(middle.year, middle.month, middle.day, 0, 0, 0),
       At(middle.year, middle.month, middle.day, 23, 59, 59)},
      {"none", TimeInfo(), TimeInfo()},
  };
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.name);
    EXPECT_TRUE(m.ReloadWithRange(range.from, range.to));
    EXPECT_EQ(Snapshot(m), ReadWithRange(paths, range, true));
    const Sums expected = SumInRange(paths, range), got = SumStore(m);
    EXPECT_EQ(got.requests, expected.requests);
    EXPECT_EQ(got.bytes, expected.bytes);
  }
}

// A file loaded while a range is in force is read whole, kept, and cut by the
// range as the others; emptying the range then gives every line back.
TEST(TimeRangeTest, LoadsUnderARangeKeepEveryLine) {
  TempLog first(MakeLog(5, 3000)), second(MakeLog(6, 3000));
  const Range day = Ranges()[0];
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "sequential");
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(Options(true, chunked));
    m.Load(kFormatSquid, first.Path());
    ASSERT_TRUE(m.ReloadWithRange(day.from, day.to));
    const ReadResult read = m.Load(kFormatSquid, second.Path());
    EXPECT_GT(read.counts.outOfRange, 0) << "the counts the window shows for the load";
    EXPECT_EQ(read.counts.accepted + read.counts.outOfRange, int64_t(SequentialRecords(second.Path()).size()));
    EXPECT_EQ(Snapshot(m), ReadWithRange({first.Path(), second.Path()}, day, chunked));
    ASSERT_TRUE(m.ReloadWithRange(TimeInfo(), TimeInfo()));
    EXPECT_EQ(Snapshot(m), ReadWithRange({first.Path(), second.Path()}, Ranges().back(), chunked));
    // The same file once more, under the range: its lines join the same records.
    ASSERT_TRUE(m.ReloadWithRange(day.from, day.to));
    m.Load(kFormatSquid, first.Path());
    ASSERT_TRUE(m.ReloadWithRange(TimeInfo(), TimeInfo()));
    EXPECT_EQ(Snapshot(m), ReadWithRange({first.Path(), second.Path(), first.Path()}, Ranges().back(), chunked));
  }
}

// Abort while the range is applied keeps the lines gone through, consistent
// with the trees and the files' counts; the range applied next is whole again.
TEST(TimeRangeTest, AbortKeepsTheLinesGoneThrough) {
  TempLog log(MakeLog(7, 200000));
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.Load(kFormatSquid, log.Path());
  const Range none = Ranges().back();
  const Sums all = SumInRange({log.Path()}, none);
  AbortingSink sink;
  sink.at = 1;
  ZOperationSink* previousSink = SetDefaultOperationSink(&sink);
  std::vector<std::string> asked;
  QuestionHook previousQuestion = SetQuestionHandler(
      [](void* data, const QuestionBox& box) {
        static_cast<std::vector<std::string>*>(data)->push_back(box.text);
        return int(qaYes);
      },
      &asked);
  const bool complete = m.ReloadWithRange(At(2008, 1, 2, 0, 0, 0), TimeInfo());
  SetQuestionHandler(previousQuestion.handler, previousQuestion.data);
  SetDefaultOperationSink(previousSink);
  EXPECT_FALSE(complete);
  ASSERT_EQ(asked, std::vector<std::string>{"Terminate loading?"});
  const Sums kept = SumStore(m);
  EXPECT_GT(kept.requests, 0u);
  EXPECT_LT(kept.requests, all.requests);
  ASSERT_EQ(m.LoadedFiles().size(), 1u);
  EXPECT_EQ(uint64_t(m.LoadedFiles()[0].result.counts.accepted), kept.requests);
  for (int kind : {gkSite, gkAddress, gkDate}) {
    uint64_t visited = 0;
    m.GroupTree(kind).Visit([&](ZBTreeBase* node, int) {
      visited += static_cast<Names*>(node)->object.visited;
      return true;
    });
    EXPECT_EQ(visited, kept.requests) << "tree " << kind;
  }
  ASSERT_TRUE(m.ReloadWithRange(TimeInfo(), TimeInfo()));
  EXPECT_EQ(SumStore(m).requests, all.requests);
  EXPECT_EQ(SumStore(m).bytes, all.bytes);

  // Stopped with no range: a load after it and the next range are exact.
  TempLog more(MakeLog(17, 3000));
  sink.checks = 0;
  previousSink = SetDefaultOperationSink(&sink);
  previousQuestion = SetQuestionHandler(
      [](void*, const QuestionBox&) { return int(qaYes); }, nullptr);
  EXPECT_FALSE(m.ReloadWithRange(TimeInfo(), TimeInfo()));
  SetQuestionHandler(previousQuestion.handler, previousQuestion.data);
  SetDefaultOperationSink(previousSink);
  m.Load(kFormatSquid, more.Path());
  const Range day = Ranges()[0];
  ASSERT_TRUE(m.ReloadWithRange(day.from, day.to));
  EXPECT_EQ(Snapshot(m), ReadWithRange({log.Path(), more.Path()}, day, true));
}

namespace {

// Runs f once, the first time a pass pumps messages.
std::function<void()> g_onPump;
void PumpOnce(WindowHandle) {
  if (!g_onPump) return;
  auto f = std::move(g_onPump);
  g_onPump = nullptr;
  f();
}

}  // namespace

// A load or a clear from the messages the pass pumps: the range is applied
// again to what the lines then are, as the readers would give it.
TEST(TimeRangeTest, LoadsAndClearsFromThePumpedMessagesStartItAgain) {
  TempLog big(MakeLog(8, 150000)), small(MakeLog(9, 500));
  const Range day = Ranges()[0];
  const MessagePumpHook previous = SetMessagePumpHook(PumpOnce);
  for (bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "clear" : "load");
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.Load(kFormatSquid, big.Path());
    bool ran = false;
    g_onPump = [&] {
      ran = true;
      if (clear)
        m.Clear();
      else
        m.Load(kFormatSquid, small.Path());
    };
    m.ReloadWithRange(day.from, day.to);
    g_onPump = nullptr;
    ASSERT_TRUE(ran) << "the pass pumped no message";
    EXPECT_TRUE(m.LinesKept());
    EXPECT_EQ(Snapshot(m), clear ? ReadWithRange({}, day, true) : ReadWithRange({big.Path(), small.Path()}, day, true));
  }
  SetMessagePumpHook(previous);
}
