// A Squid log read on several threads in chunks must leave the model exactly
// as one sequential pass through the reader does: the store (texts and date of
// each first occurrence, sizes, requests, order), the trees (keys, counts and
// shape) and the filter values.
#include "ChunkLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "LogModel.h"
#include "ModelTestSupport.h"
#include "MessagePump.h"
#include "Operation.h"
#include "Questions.h"
#include "SquidReader.h"

namespace {

// A log whose requests repeat all over it, in other letter cases too, with
// lines the reader skips or cuts into pieces between them.
std::string MakeLog(uint32_t seed, int lines, bool finalNewline = true) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  const char* hosts[] = {"10.0.0.1", "10.0.0.10", "10.0.0.2", "Host-A", "host-a", "::1", "192.168.1.77"};
  const char* sites[] = {"http://a.com", "http://A.com", "https://b.org", "http://b.org:8080", "ftp://x",
                         "http://caf\xC3\xA9.fr", "http://CAF\xC3\x89.fr"};
  const char* paths[] = {"", "/", "/index.html", "/INDEX.html", "/a/b?c=1", "/a/b?c=2", "/a-b", "/a_b", "/ab",
                         "/Ab", "/caf\xC3\xA9", "/stra\xC3\x9F" "e", "/strasse", "/x:y"};
  const char* hierarchies[] = {"DIRECT/1.2.3.4", "HIER_DIRECT/5.6.7.8", "TIMEOUT_HIER_DIRECT/1.1.1.1",
                               "NONE/-", "HIER_NONE/-", "FIRSTUP_PARENT/9.9.9.9"};
  std::string log;
  long seconds = 1199142000;  // the last days of 2007 into 2008
  for (int i = 0; i < lines; ++i) {
    seconds += pick(4000);
    int kind = pick(100);
    if (kind < 3) {
      log += "garbage line " + std::to_string(i) + "\n";
      continue;
    }
    if (kind < 5) {
      log += "\n";
      continue;
    }
    if (kind < 7) {
      // A piece of exactly the reader's size, then a record on the same line:
      // the record is read only where the piece ends.
      log += std::string(size_t(kSquidPieceSize) * size_t(1 + pick(2)) - 1, 'x') + " ";
    }
    std::string url;
    if (kind < 8) {
      url = "connect" + std::to_string(pick(3)) + ".example:443";
    } else {
      url = std::string(sites[pick(7)]) + paths[pick(14)];
      if (kind < 10) url += "/" + std::string(size_t(100 + pick(7000)), char('a' + pick(26)));  // cut into pieces
    }
    long long bytes = pick(10) == 0 ? (1LL << 32) + pick(1000) : pick(100000);
    log += std::to_string(seconds) + "." + std::to_string(100 + pick(900)) + " " + std::to_string(pick(900)) + " " +
           hosts[pick(7)] + " TCP_MISS/200 " + std::to_string(bytes) + " GET " + url + " - " + hierarchies[pick(6)] +
           " text/html";
    if (kind < 12) log += std::string("\0 after a NUL", 13);
    log += pick(10) == 0 ? "\r\n" : "\n";
  }
  if (!finalNewline && !log.empty() && log.back() == '\n') log.pop_back();
  return log;
}

LoadOptions Sequential() {
  LoadOptions o;
  o.chunked = false;
  return o;
}

LoadOptions Chunked(int threads, size_t chunkBytes) {
  LoadOptions o;
  o.chunkedFrom = 0;
  o.chunks.threads = threads;
  o.chunks.chunkBytes = chunkBytes;
  return o;
}

// How a read went, as the window and the command line see it.
std::string Describe(const ReadResult& r) {
  return "format " + std::to_string(r.format) + (r.opened ? " opened" : "") + (r.stopped ? " stopped" : "") +
         " compression " + std::to_string(int(r.compression)) + " error \"" + r.error + "\" " +
         FormatLineCounts(r.counts) + " line errors " + std::to_string(r.lineErrors) + "\n";
}

std::string LoadAll(const LoadOptions& options, const std::vector<const char*>& paths, bool sortBetween = false,
                    const ReadOptions& read = ReadOptions()) {
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(options);
  m.SetReadOptions(read);
  std::string results;
  for (const char* path : paths) {
    results += Describe(m.Load(kFormatSquid, path));
    if (sortBetween) m.SetSortMode(-4);  // a display sort must not disturb the next merge
  }
  m.SetSortMode(0);
  return results + ModelSnapshot(m);
}

}  // namespace

TEST(ChunkLoadTest, ChunksOfEverySizeGiveTheSequentialModel) {
  TempLog log(MakeLog(11, 3000));
  const std::string expected = LoadAll(Sequential(), {log.Path()});
  ASSERT_GT(expected.size(), 1000u);
  // Chunks smaller than a line, than a piece of a long line, and larger ones;
  // every duplicate lands in another chunk than its first occurrence.
  for (size_t chunk : {size_t(1), size_t(97), size_t(700), size_t(5119), size_t(6000), size_t(65536), size_t(1) << 22}) {
    for (int threads : {1, 2, 3}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads));
      EXPECT_EQ(LoadAll(Chunked(threads, chunk), {log.Path()}), expected);
    }
  }
}

TEST(ChunkLoadTest, SeveralFilesAndDisplaySortsBetweenThem) {
  TempLog first(MakeLog(21, 2000)), second(MakeLog(22, 2500, false)), third(MakeLog(21, 2000));
  for (bool sortBetween : {false, true}) {
    SCOPED_TRACE(sortBetween ? "sorted between loads" : "in key order");
    const std::string expected = LoadAll(Sequential(), {first.Path(), second.Path(), third.Path()}, sortBetween);
    EXPECT_EQ(LoadAll(Chunked(2, 333), {first.Path(), second.Path(), third.Path()}, sortBetween), expected);
    EXPECT_EQ(LoadAll(Chunked(0, size_t(1) << 20), {first.Path(), second.Path(), third.Path()}, sortBetween), expected);
  }
}

TEST(ChunkLoadTest, LastLineWithoutLineEndAndEmptyFiles) {
  TempLog noEnd(MakeLog(31, 50, false)), empty(""), blank("\n\n\n");
  for (const TempLog* log : {&noEnd, &empty, &blank}) {
    const std::string expected = LoadAll(Sequential(), {log->Path()});
    EXPECT_EQ(LoadAll(Chunked(2, 64), {log->Path()}), expected);
  }
  LogModel m;
  m.Load(kFormatSquid, empty.Path());
  EXPECT_EQ(m.RecordCount(), 0);
}

TEST(ChunkLoadTest, RealLogsGiveTheSequentialModel) {
  const std::vector<std::string> files = RealSquidLogs();
  if (files.empty()) GTEST_SKIP() << "real Squid logs not present";
  std::vector<const char*> all;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    all.push_back(f.c_str());
    EXPECT_EQ(LoadAll(Chunked(2, 512), {f.c_str()}), LoadAll(Sequential(), {f.c_str()}));
  }
  EXPECT_EQ(LoadAll(Chunked(3, 4096), all), LoadAll(Sequential(), all));
}

namespace {

// Squid's common and combined formats: direct fetches, hits, lines without
// the tail (which count), CONNECTs, and lines that do not read.
std::string MakeCombinedLog(uint32_t seed, int lines) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  const char* months[] = {"Dec", "Jan", "jan", "Feb"};
  const char* urls[] = {"http://a.com/x", "http://A.com/X", "https://b.org/p?q=1", "http://b.org:8080/",
                        "c.example:443", "http://caf\xC3\xA9.fr/caf\xC3\xA9"};
  const char* tails[] = {" TCP_MISS:HIER_DIRECT", " TCP_HIT:HIER_NONE", "", " TCP_MISS:FIRSTUP_PARENT",
                         " TCP_TUNNEL:HIER_DIRECT"};
  std::string log;
  for (int i = 0; i < lines; ++i) {
    if (pick(30) == 0) {
      log += "not a line " + std::to_string(i) + "\n";
      continue;
    }
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%s/%d:%02d:%02d:%02d %s", 1 + pick(28), months[pick(4)],
                  2007 + pick(2), pick(24), pick(60), pick(60), pick(2) ? "+0100" : "-0530");
    log += std::string(pick(2) ? "10.0.0.1" : "10.0.0." + std::to_string(pick(20))) + " - - [" + date + "] \"GET " +
           urls[pick(6)] + " HTTP/1.1\" 200 " + std::to_string(pick(10) ? pick(90000) : (1LL << 33)) +
           (pick(2) ? " \"-\" \"agent/1.0\"" : "") +
           // now and then a referer longer than a native line piece
           (pick(20) ? "" : " \"http://r.example/" + std::string(size_t(6000 + pick(3000)), 'r') + "\" \"a\"") +
           tails[pick(5)] + "\n";
  }
  return log;
}

std::string Gzipped(const TempLog& log) {
  std::string zipped = std::string(log.Path()) + ".gz";
  std::string command = "gzip -c '" + std::string(log.Path()) + "' > '" + zipped + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return zipped;
}

}  // namespace

// The reader's counts, options and formats hold for a chunked load too: the
// line counts, every request, a time range, the combined format, compressed
// logs.
TEST(ChunkLoadTest, CountsOptionsFormatsAndCompressionAsTheReaderHasThem) {
  TempLog native(MakeLog(61, 4000)), combined(MakeCombinedLog(62, 3000));
  const std::string nativeGz = Gzipped(native), combinedGz = Gzipped(combined);
  ReadOptions all;
  all.allRequests = true;
  ReadOptions range;
  range.from.Parse("01-01-2008 00:00:00");
  range.to.Parse("03-01-2008 12:00:00");
  struct Case {
    const char* name;
    std::vector<const char*> paths;
    ReadOptions options;
  } cases[] = {
      {"native", {native.Path()}, ReadOptions()},
      {"native, every request", {native.Path()}, all},
      {"native, a time range", {native.Path()}, range},
      {"combined", {combined.Path()}, ReadOptions()},
      {"combined, every request and a time range", {combined.Path()}, [&] {
         ReadOptions o = range;
         o.allRequests = true;
         return o;
       }()},
      {"compressed", {nativeGz.c_str(), combinedGz.c_str()}, ReadOptions()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = LoadAll(Sequential(), c.paths, false, c.options);
    ASSERT_NE(expected.find("accepted"), std::string::npos);
    for (size_t chunk : {size_t(97), size_t(4096), size_t(1) << 20}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      EXPECT_EQ(LoadAll(Chunked(2, chunk), c.paths, false, c.options), expected);
    }
  }
  std::remove(nativeGz.c_str());
  std::remove(combinedGz.c_str());
}

TEST(ChunkLoadTest, RequestsCountTheLinesOfARecordAndAggregatesSumThem) {
  std::string text;
  auto line = [&text](const char* host, const char* url, int bytes) {
    text += "1199442030.000 5 " + std::string(host) + " TCP_MISS/200 " + std::to_string(bytes) + " GET " + url +
            " - DIRECT/1.2.3.4 text/html\n";
  };
  line("10.0.0.1", "http://a.com/x", 10);
  line("10.0.0.1", "http://A.com/X", 20);  // the same request, ignoring case
  line("10.0.0.2", "http://a.com/x", 5);
  line("10.0.0.1", "http://a.com/x", 1);
  line("10.0.0.1", "http://a.com/y", 7);
  TempLog log(text);
  for (const LoadOptions& options : {Sequential(), Chunked(2, 40)}) {
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(options);
    m.Load(kFormatSquid, log.Path());
    m.Load(kFormatSquid, log.Path());
    ASSERT_EQ(m.RecordCount(), 3);
    EXPECT_EQ(m.Row(0).url, "x");
    EXPECT_EQ(m.Row(0).requests, 6u) << "three lines a load, two loads";
    EXPECT_EQ(m.Row(0).size, 62);
    EXPECT_EQ(m.Row(1).requests, 2u);
    EXPECT_EQ(m.Row(2).requests, 2u);
    m.SetCollapse(gkAddress);
    ASSERT_EQ(m.ShownCount(), 2);
    EXPECT_EQ(m.Row(0).requests + m.Row(1).requests, 10u);
    EXPECT_EQ(m.Row(0).host, "10.0.0.1");
    EXPECT_EQ(m.Row(0).requests, 8u);
  }
}

namespace {

int AnswerYes(void* asked, const QuestionBox& box) {
  static_cast<std::vector<std::string>*>(asked)->push_back(box.text);
  return qaYes;
}

// A pump that runs f once, the first time the load pumps messages.
std::function<void()> g_onPump;
void PumpOnce(WindowHandle) {
  if (!g_onPump) return;
  auto f = std::move(g_onPump);
  g_onPump = nullptr;
  f();
}

// The store's and the trees' totals agree: every record counted once in each.
void ExpectConsistent(LogModel& m) {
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
}

}  // namespace

TEST(ChunkLoadTest, AbortKeepsAPrefixOfTheFileAsTheSequentialPassWould) {
  TempLog log(MakeLog(41, 40000));
  const std::vector<UrlInfo> all = SequentialRecords(log.Path());
  AbortingSink sink;
  sink.at = 1;
  ZOperationSink* previousSink = SetDefaultOperationSink(&sink);
  std::vector<std::string> asked;
  QuestionHook previousQuestion = SetQuestionHandler(AnswerYes, &asked);
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(Chunked(2, 4096));
  m.Load(kFormatSquid, log.Path());
  SetQuestionHandler(previousQuestion.handler, previousQuestion.data);
  SetDefaultOperationSink(previousSink);

  // The load may have ended before its first look at Abort.
  if (sink.checks > 0) {
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Terminate loading?");
  }
  uint64_t kept = 0;
  for (int i = 0; i < m.RecordCount(); ++i) kept += m.Row(i).requests;
  ASSERT_LE(kept, all.size());
  LogModel reference;
  reference.RestoreModes(0, 0, 0);
  for (size_t i = 0; i < kept; ++i) reference.OnLogRecord(all[i]);
  reference.EndLoad();
  reference.SetGroup(0);
  EXPECT_EQ(ModelSnapshot(m), ModelSnapshot(reference)) << kept << " of " << all.size() << " records kept";
}

TEST(ChunkLoadTest, LoadsAndClearsFromThePumpedMessagesLeaveAConsistentModel) {
  TempLog big(MakeLog(51, 40000)), small(MakeLog(52, 300));
  MessagePumpHook previous = SetMessagePumpHook(PumpOnce);
  for (int what = 0; what < 3; ++what) {
    SCOPED_TRACE(what);
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(Chunked(2, 4096));
    if (what == 0) g_onPump = [&] { m.Load(kFormatSquid, small.Path()); };
    if (what == 1) {
      LoadOptions sequential = Sequential();
      g_onPump = [&, sequential] {
        m.SetLoadOptions(sequential);
        m.Load(kFormatSquid, small.Path());
      };
    }
    if (what == 2) g_onPump = [&] { m.Clear(); };
    m.Load(kFormatSquid, big.Path());
    g_onPump = nullptr;
    ExpectConsistent(m);
    if (what < 2) {
      uint64_t requests = 0;
      for (int i = 0; i < m.RecordCount(); ++i) requests += m.Row(i).requests;
      EXPECT_EQ(requests, SequentialRecords(big.Path()).size() + SequentialRecords(small.Path()).size()) << "both files, whole";
    }
  }
  SetMessagePumpHook(previous);
}

TEST(ChunkLoadTest, AFileThatCannotBeOpenedIsReportedAsTheReaderDoes) {
  std::vector<std::string> asked;
  QuestionHook previous = SetQuestionHandler(AnswerYes, &asked);
  LogModel m;
  m.Load(kFormatSquid, "/nonexistent/qrlog/access.log");
  m.SetLoadOptions(Sequential());
  m.Load(kFormatSquid, "/nonexistent/qrlog/access.log");
  SetQuestionHandler(previous.handler, previous.data);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], asked[1]);
  EXPECT_NE(asked[0].find("Error opening source file"), std::string::npos);
  EXPECT_EQ(m.RecordCount(), 0);
}

namespace {

// Few requests, each repeated all over the log in other letter cases, with
// times that go back and forth so that the first occurrence's date is not
// the earliest: with chunks of about a line, every request's lines are spread
// over many chunks and both threads.
std::string MakeRepeatingLog(uint32_t seed, int lines) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int n) { return int(rng() % uint32_t(n)); };
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "HOST-b", "host-B"};
  const char* urls[] = {"http://a.com/x", "http://A.com/X", "http://a.com/x/", "https://b.org/p?q=1",
                        "https://B.ORG/p?Q=1", "http://caf\xC3\xA9.fr/", "http://CAF\xC3\x89.fr/", "c.example:443"};
  std::string log;
  for (int i = 0; i < lines; ++i) {
    long seconds = 1199142000 + pick(14 * 86400);
    log += std::to_string(seconds) + ".5 " + std::to_string(pick(100)) + " " + hosts[pick(4)] + " TCP_MISS/200 " +
           std::to_string(pick(7) ? pick(5000) : (1LL << 32) + pick(9)) + " GET " + urls[pick(8)] +
           " - HIER_DIRECT/1.2.3.4 text/html\n";
  }
  return log;
}

std::string Rows(LogModel& m) {
  std::string out = "shown " + m.FilteredText() + " of " + m.LoadedText() + ", size " + m.SizeText() + "\n";
  for (int i = 0; i < m.ShownCount(); ++i) {
    RowData r = m.Row(i);
    UrlInfo full = m.RowRecord(i);
    out += std::string(r.aggregate ? "* " : "  ") + std::string(r.host) + "|" + std::string(r.site) + "|" +
           std::string(r.url) + "|" + std::to_string(r.size) + "|" + r.time.Format() + "|" +
           std::to_string(r.requests) + "|" + std::string(full.url.Text(), size_t(full.url.Length())) + "\n";
  }
  return out;
}

// Every view a user can choose: each collapse with the sorts it allows (ties
// fall back on the store's order), and each filter value of each kind.
std::string Views(const LoadOptions& options, const char* path) {
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(options);
  std::string out = Describe(m.Load(kFormatSquid, path));
  out += "distinct texts " + std::to_string(m.DistinctTexts()) + "\n" + ModelSnapshot(m);
  for (int collapse : {0, gkSite, gkAddress, gkDate}) {
    m.SetCollapse(collapse);
    for (int sort : {0, 1, -1, 3, -3, 4, -4, 5, -5}) {
      m.SetSortMode(sort);
      out += "collapse " + std::to_string(collapse) + " sort " + std::to_string(m.SortMode()) + "\n" + Rows(m);
    }
    m.SetSortMode(0);
  }
  m.SetCollapse(0);
  for (int kind : {gkSite, gkAddress, gkDate}) {
    m.SetGroup(kind);
    for (int item = 1; item < m.FilterValueCount(); ++item) {
      m.SetGroupItem(item);
      out += "filter " + std::to_string(kind) + " " + m.FilterValueText(item) + "\n" + Rows(m);
    }
  }
  return out;
}

}  // namespace

TEST(ChunkLoadTest, DuplicatesAcrossChunkBordersShowTheSameInEveryView) {
  TempLog log(MakeRepeatingLog(71, 3000));
  const std::string expected = Views(Sequential(), log.Path());
  ASSERT_NE(expected.find("collapse 3 sort"), std::string::npos);
  ASSERT_NE(expected.find("* "), std::string::npos) << "collapsed rows shown";
  // About one line a chunk, cuts inside lines, and a few lines a chunk.
  for (size_t chunk : {size_t(1), size_t(60), size_t(89), size_t(90), size_t(257), size_t(1000)}) {
    for (int threads : {2, 3}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads));
      EXPECT_EQ(Views(Chunked(threads, chunk), log.Path()), expected);
    }
  }
}

// A load asked for from the messages another one pumps waits for it: it is
// answered at once with nothing, and runs once the first has ended, its lines
// after the first's, so that the kept lines still tell each file's.
TEST(ChunkLoadTest, ALoadFromThePumpedMessagesWaitsForTheOneUnderWay) {
  TempLog big(MakeLog(53, 40000)), small(MakeLog(54, 300));
  MessagePumpHook previous = SetMessagePumpHook(PumpOnce);
  for (const LoadOptions& options : {Chunked(2, 4096), Sequential()}) {
    LogModel m;
    m.RestoreModes(0, 0, 0);
    m.SetLoadOptions(options);
    ReadResult nested;
    bool ran = false, loadingThen = false;
    g_onPump = [&] {
      ran = true;
      loadingThen = m.Loading();
      nested = m.Load(kFormatSquid, small.Path());
    };
    const ReadResult outer = m.Load(kFormatSquid, big.Path());
    g_onPump = nullptr;
    ASSERT_TRUE(ran);
    EXPECT_TRUE(loadingThen);
    EXPECT_FALSE(nested.opened) << "answered before it ran";
    EXPECT_FALSE(m.Loading());
    ASSERT_EQ(m.LoadedFiles().size(), 2u);
    EXPECT_EQ(m.LoadedFiles()[0].path, big.Path());
    EXPECT_EQ(m.LoadedFiles()[1].path, small.Path());
    EXPECT_EQ(m.LoadedFiles()[0].result.counts, outer.counts);
    EXPECT_EQ(m.LoadedFiles()[1].firstLine, m.LoadedFiles()[0].lines);
    EXPECT_TRUE(m.LinesKept()) << "the files' lines do not interleave";
    ExpectConsistent(m);
    const std::string loaded = ModelSnapshot(m);
    LogModel one;
    one.RestoreModes(0, 0, 0);
    one.Load(kFormatSquid, big.Path());
    one.Load(kFormatSquid, small.Path());
    EXPECT_EQ(loaded, ModelSnapshot(one));
  }
  SetMessagePumpHook(previous);
}

// Options set from the messages a load pumps count from the next load on:
// the load under way (and its workers) keeps the ones it started with.
TEST(ChunkLoadTest, OptionsSetDuringALoadCountFromTheNextLoad) {
  TempLog big(MakeLog(55, 200000)), small(MakeLog(56, 300));
  const size_t all = SequentialRecords(big.Path()).size();
  MessagePumpHook previous = SetMessagePumpHook(PumpOnce);
  LogModel m;
  m.RestoreModes(0, 0, 0);
  m.SetLoadOptions(Chunked(1, 4096));
  ReadOptions later;  // a range no line of the logs is in
  later.from.Parse("01-01-2030 00:00:00");
  bool ran = false;
  g_onPump = [&] {
    ran = true;
    m.SetReadOptions(later);
    m.SetLoadOptions(Sequential());
  };
  const ReadResult read = m.Load(kFormatSquid, big.Path());
  g_onPump = nullptr;
  ASSERT_TRUE(ran);
  EXPECT_EQ(read.counts.accepted, int64_t(all));
  EXPECT_EQ(read.counts.outOfRange, 0);
  uint64_t requests = 0;
  for (int i = 0; i < m.RecordCount(); ++i) requests += m.Row(i).requests;
  EXPECT_EQ(requests, all);
  const ReadResult next = m.Load(kFormatSquid, small.Path());
  EXPECT_EQ(next.counts.accepted, 0);
  EXPECT_EQ(next.counts.outOfRange, int64_t(SequentialRecords(small.Path()).size()));
  ExpectConsistent(m);
  SetMessagePumpHook(previous);
}
