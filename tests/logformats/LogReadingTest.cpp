#include "LogReading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrowseReader.h"
#include "Compress.h"
#include "ReaderHarness.h"
#include "SquidReader.h"
#include "SquidReference.h"

namespace fs = std::filesystem;

namespace {

std::string Fixture(const char* name) { return std::string(QRLOG_LOGFORMATS_TEST_DIR) + "/fixtures/" + name; }

struct Read {
  ReadResult result;
  std::vector<UrlInfo> records;
  std::vector<LineEvent> lines;  // text views are not kept
  std::vector<std::string> texts;
};

Read ReadWith(const std::string& path, int format = -1, ReadOptions options = ReadOptions()) {
  Read r;
  ZOperation op;
  PRPeriod period(700);
  ReadRequest request;
  request.path = path.c_str();
  request.format = format;
  request.options = options;
  request.onRecord = [&](const UrlInfo& record) {
    r.records.push_back(record);
    return true;
  };
  request.onLine = [&](const LineEvent& line) {
    r.lines.push_back(line);
    r.texts.emplace_back(line.text);
    return true;
  };
  r.result = ReadLog(nullptr, op, period, request);
  return r;
}

LineCounts AwkCounts(const std::string& path, int format, bool all) {
  std::string script = std::string(QRLOG_LOGFORMATS_TEST_DIR) + (format == kFormatKorvane ? "/browse_counts.awk"
                                                                                          : "/squid_counts.awk");
  std::string command = "awk -v all=" + std::string(all ? "1" : "0") + " -f '" + script + "' '" + path + "'";
  FILE* p = popen(command.c_str(), "r");
  LineCounts c;
  long long read = -1, accepted = -1, notDirect = -1, unreadable = -1;
  if (p) {
    if (fscanf(p, "%lld %lld %lld %lld", &read, &accepted, &notDirect, &unreadable) != 4) read = -1;
    pclose(p);
  }
  c.read = read;
  c.accepted = accepted;
  c.notDirect = notDirect;
  c.unreadable = unreadable;
  return c;
}

std::string Show(const LineCounts& c) { return FormatLineCounts(c); }

TEST(LineCountsTest, TheTextOfTheCommandLine) {
  LineCounts c;
  for (LineVerdict v : {lvAccepted, lvAccepted, lvNotDirect, lvUnreadable, lvUnreadable, lvUnreadable}) c.Add(v);
  EXPECT_EQ(FormatLineCounts(c), "Lines: 6 read, 2 accepted, 4 skipped (1 not fetched directly, 3 unreadable)");
  c.Add(lvOutOfRange);
  EXPECT_EQ(FormatLineCounts(c),
            "Lines: 7 read, 2 accepted, 5 skipped (1 not fetched directly, 3 unreadable, 1 outside the time range)");
  LineCounts sum;
  sum += c;
  sum += c;
  EXPECT_EQ(sum.read, 14);
  EXPECT_EQ(sum.Skipped(), 10);
}

// Every line is counted once, as the fixture's comments say.
TEST(ReadLogTest, EveryLineHasAVerdict) {
  Read r = ReadWith(Fixture("squid-mixed.log"));
  const LineCounts& c = r.result.counts;
  EXPECT_EQ(c.read, int64_t(r.lines.size()));
  EXPECT_EQ(c.read, c.accepted + c.notDirect + c.unreadable);
  EXPECT_EQ(c.accepted, int64_t(r.records.size()));
  EXPECT_EQ(c, AwkCounts(Fixture("squid-mixed.log"), kFormatSquid, false)) << Show(c);
  // The line events carry the verdicts in order, the records only for accepted lines.
  int64_t accepted = 0;
  for (const LineEvent& e : r.lines) {
    EXPECT_EQ(e.record != nullptr, e.verdict == lvAccepted);
    accepted += e.verdict == lvAccepted;
  }
  EXPECT_EQ(accepted, c.accepted);

  Read all = ReadWith(Fixture("squid-mixed.log"), -1, ReadOptions{true, {}, {}});
  EXPECT_EQ(all.result.counts.notDirect, 0);
  EXPECT_EQ(all.result.counts.accepted, c.accepted + c.notDirect);
  EXPECT_EQ(all.result.counts, AwkCounts(Fixture("squid-mixed.log"), kFormatSquid, true));
}

// Against an independent count (awk over the hierarchy field) on every real log.
TEST(ReadLogTest, CountsOfEveryRealLogAgreeWithAnIndependentCount) {
  int checked = 0;
  for (const auto& [path, format] : RealLogs()) {
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    for (bool all : {false, true}) {
      Read r = ReadWith(path, -1, ReadOptions{all, {}, {}});
      EXPECT_EQ(r.result.format, format);
      EXPECT_EQ(r.result.error, "");
      LineCounts want = AwkCounts(path, format, all);
      EXPECT_EQ(r.result.counts, want) << Show(r.result.counts) << "\nwant " << Show(want);
      EXPECT_EQ(r.result.counts.read, int64_t(r.texts.size()));
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
}

TEST(ReadLogTest, AllRequestsTakesEveryLineThatScans) {
  const std::string dir = QRLOG_SQUID_REAL_DIR;
  const std::string path = dir + "/legacy-2006-users-407-connect_beats-access1.log";
  if (!fs::exists(path)) GTEST_SKIP() << "no real logs";
  Read direct = ReadWith(path);
  Read all = ReadWith(path, -1, ReadOptions{true, {}, {}});
  EXPECT_LT(direct.records.size(), all.records.size());
  // The reference scan with the hierarchy test left out.
  size_t scanning = 0;
  std::istringstream lines(Slurp(path));
  for (std::string line; std::getline(lines, line);) {
    SquidRefFields f;
    scanning += SquidRefScan(line + "\n", f);
  }
  EXPECT_EQ(all.records.size(), scanning);
}

TEST(ReadLogTest, TimeRangeSkipsRecordsOutsideIt) {
  ScopedTz tz("UTC0");
  std::string text;
  for (int day = 1; day <= 9; ++day)
    text += std::to_string(1199145600 + (day - 1) * 86400 + 3600) + ".000 5 10.0.0.1 TCP_MISS/200 10 GET http://s/" +
            std::to_string(day) + " - DIRECT/1.2.3.4 -\n";
  TempFile file(text, "access.log");
  ReadOptions o;
  o.from = Make(2008, 1, 3);
  o.to = Make(2008, 1, 5, 23, 59, 59);
  Read r = ReadWith(file.path(), -1, o);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_STREQ(r.records[0].url.Text(), "3");
  EXPECT_EQ(r.result.counts.outOfRange, 6);
  o.to.Clear();  // an open end
  EXPECT_EQ(ReadWith(file.path(), -1, o).records.size(), 7u);
}

TEST(ReadLogTest, TheFormatFollowsTheContentAndTheNameOnlyDecidesTies) {
  const std::string squidLine = "1199442030.123 5 10.0.0.1 TCP_MISS/200 10 GET http://s/x - DIRECT/1.2.3.4 -\n";
  const std::string browseLine = "\"s/x\",10.0.0.1,10,\"Fri Jan 04 10:20:30 2008\"\n";
  struct Case {
    const char* name;
    std::string text;
    int detected;  // from the text alone
    int format;
  } cases[] = {
      {"browse-1.txt", squidLine, kFormatSquid, kFormatSquid},
      {"access.log", "URL,Client,Bytes,Time\n" + browseLine, kFormatKorvane, kFormatKorvane},
      {"access.log", "// comment\n\n" + browseLine, kFormatKorvane, kFormatKorvane},
      {"browse-2.txt", "nothing to tell\n", -1, kFormatKorvane},  // the name rule
      {"other.log", "nothing to tell\n", -1, kFormatSquid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (": " + c.text));
    EXPECT_EQ(DetectFormatFromText(c.text), c.detected);
    // The exact name, for the name rule.
    char dir[] = "/tmp/qrlog-format-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.text;
    Read r = ReadWith(path);
    EXPECT_EQ(r.result.format, c.format);
    fs::remove_all(dir);
  }
  // Splitting access.log with the browse filter chosen used to write nothing.
  TempFile file(squidLine, "access.log");
  EXPECT_EQ(ReadWith(file.path()).records.size(), 1u);
}

TEST(ReadLogTest, CompressedCopiesGiveTheRecordsAndCountsOfThePlainLog) {
  for (const auto& [path, format] : RealLogs()) {
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    Read plain = ReadWith(path);
    const std::string text = Slurp(path);
    for (Compression c : AllCompressions()) {
      TempFile packed(Compress(c, text), "log.1");
      Read r = ReadWith(packed.path());
      EXPECT_EQ(r.result.compression, c);
      EXPECT_EQ(r.result.format, format);
      EXPECT_EQ(r.result.counts, plain.result.counts) << CompressionName(c);
      ASSERT_EQ(r.records.size(), plain.records.size());
      for (size_t i = 0; i < r.records.size(); ++i) ASSERT_TRUE(SameRecord(r.records[i], plain.records[i]));
    }
  }
}

TEST(ReadLogTest, ADamagedArchiveIsReportedAfterTheRecordsReadSoFar) {
  std::string text;
  for (int i = 0; i < 40000; ++i)
    text += std::to_string(1199442030 + i) + ".000 5 10.0.0.1 TCP_MISS/200 " + std::to_string(i) +
            " GET http://s/p" + std::to_string(i * 7919 % 100000) + " - DIRECT/1.2.3.4 -\n";
  std::string packed = CompressGzip(text);
  packed.resize(packed.size() * 3 / 4);
  TempFile file(packed, "access.log.2.gz");
  QuestionScript script;
  Read r = ReadWith(file.path());
  EXPECT_GT(r.records.size(), 1000u);
  EXPECT_LT(r.records.size(), 40000u);
  EXPECT_NE(r.result.error.find("the gzip data ends early"), std::string::npos) << r.result.error;
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_EQ(script.asked()[0].text.rfind("Error reading source file:\n\"" + file.path() + "\"\nError: the gzip", 0),
            0u)
      << script.asked()[0].text;
  EXPECT_NE(script.asked()[0].text.find("Loaded: " + std::to_string(r.records.size()) + " items"), std::string::npos);
}

TEST(ReadLogTest, RefusedSourcesSayWhy) {
  for (int format : {kFormatSquid, kFormatKorvane}) {
    QuestionScript script;
    Read r = ReadWith("/tmp", format);
    EXPECT_FALSE(r.result.opened);
    EXPECT_EQ(r.result.error, kNotRegularFile);
    ASSERT_EQ(script.asked().size(), 1u);
    EXPECT_NE(script.asked()[0].text.find("Error: not a regular file"), std::string::npos);
  }
}

// A browse record may run over lines inside a comment; the lines it takes
// are read and unreadable, so the counts still add up.
TEST(ReadLogTest, BrowseCommentsAcrossLines) {
  const std::string text =
      "\"a/1\",h,1,/* a comment\nover two lines */\"Fri Jan 04 10:20:30 2008\"\n"
      "\"b/2\",h,2,\"Fri Jan 04 10:20:31 2008\"\n"
      "/* never\nclosed\n";
  TempFile file(text, "browse.txt");
  QuestionScript script({qaNo});
  Read r = ReadWith(file.path(), kFormatKorvane);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.result.counts.read, 5);
  EXPECT_EQ(r.result.counts.accepted, 2);
  EXPECT_EQ(r.result.counts.unreadable, 3);
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_NE(script.asked()[0].text.find("End of file reached, but \"*/\" expected\"\nIn file line: 6"),
            std::string::npos)
      << script.asked()[0].text;
}

// The line parse of worker threads answers what the reader answers, line by
// line, on several threads at once.
TEST(LineParserTest, WorkerThreadsAgreeWithTheReader) {
  ScopedTz tz("Europe/Berlin");
  std::vector<std::pair<std::string, int>> logs = RealLogs();
  for (const auto& [path, format] : logs) {
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    Read want = ReadWith(path);
    const std::string text = Slurp(path);
    ASSERT_TRUE(format != kFormatKorvane || BrowseTextIsLineLocal(text.data(), text.data() + text.size()));
    std::vector<std::vector<LineVerdict>> verdicts(3);
    std::vector<std::vector<UrlInfo>> records(3);
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
      workers.emplace_back([&, t] {
        LineParser parser(format);
        const char* p = text.data();
        const char* end = p + text.size();
        int64_t line = 1;
        while (p < end) {
          const char* e = NextLineEnd(format, p, end);
          parser.SetLineNumber(line++);
          UrlInfo r;
          LineVerdict v = parser.Parse(p, e, r);
          verdicts[size_t(t)].push_back(v);
          if (v == lvAccepted) records[size_t(t)].push_back(r);
          p = e;
        }
      });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < 3; ++t) {
      ASSERT_EQ(verdicts[size_t(t)].size(), want.lines.size());
      for (size_t i = 0; i < want.lines.size(); ++i) ASSERT_EQ(verdicts[size_t(t)][i], want.lines[i].verdict) << i;
      ASSERT_EQ(records[size_t(t)].size(), want.records.size());
      for (size_t i = 0; i < want.records.size(); ++i) ASSERT_TRUE(SameRecord(records[size_t(t)][i], want.records[i]));
    }
  }
}

TEST(LineParserTest, ViewsAreCutToTheRecordsCapacitiesButTheUrlIsWhole) {
  std::string site = "http://" + std::string(400, 's');
  std::string line = "1199442030.000 5 " + std::string(300, 'h') + " TCP_MISS/200 10 GET " + site + "/" +
                     std::string(3000, 'u') + " - DIRECT/1.2.3.4 -\n";
  LineParser parser(kFormatSquid);
  LineRecord view;
  ASSERT_EQ(parser.Parse(line.data(), line.data() + line.size(), view), lvAccepted);
  EXPECT_EQ(view.site.size(), size_t(kSiteCapacity - 1));
  EXPECT_EQ(view.url, std::string(3000, 'u'));
  EXPECT_EQ(view.host.size(), size_t(kHostCapacity - 1));
  UrlInfo r;
  view.CopyTo(r);
  EXPECT_EQ(r.site.Length(), kSiteCapacity - 1);
  EXPECT_EQ(r.url.Length(), 3000);
  // The time of lines that are no record, for the splitter.
  std::string denied = "1199442030.000 5 h TCP_DENIED/403 10 GET http://s/x - NONE/- -\n";
  EXPECT_EQ(parser.Parse(denied.data(), denied.data() + denied.size(), view), lvNotDirect);
  EXPECT_FALSE(parser.LineTime().IsEmpty());
  std::string garbage = "1199442030.5 nothing else\n";
  EXPECT_EQ(parser.Parse(garbage.data(), garbage.data() + garbage.size(), view), lvUnreadable);
  EXPECT_FALSE(parser.LineTime().IsEmpty());
  std::string none = "no time at all\n";
  EXPECT_EQ(parser.Parse(none.data(), none.data() + none.size(), view), lvUnreadable);
  EXPECT_TRUE(parser.LineTime().IsEmpty());
}

// Times after January 2038 do not wrap to 1901.
TEST(LineParserTest, SecondsAreSixtyFourBits) {
  ScopedTz tz("UTC0");
  std::string line = "2200000000.000 5 h TCP_MISS/200 10 GET http://s/x - DIRECT/1.2.3.4 -\n";
  LineParser parser(kFormatSquid);
  UrlInfo r;
  ASSERT_EQ(parser.Parse(line.data(), line.data() + line.size(), r), lvAccepted);
  EXPECT_EQ(r.time.year, 2039);
  EXPECT_EQ(r.time.month, 9);
  // Beyond what four digits of a year hold: no time.
  line = "999999999999.000 5 h TCP_MISS/200 10 GET http://s/x - DIRECT/1.2.3.4 -\n";
  ASSERT_EQ(parser.Parse(line.data(), line.data() + line.size(), r), lvAccepted);
  EXPECT_TRUE(r.time.IsEmpty());
}

TEST(SameFileTest, ByDeviceAndInode) {
  TempFile a("x"), b("x");
  std::string link = a.path() + ".link";
  ASSERT_EQ(symlink(a.path().c_str(), link.c_str()), 0);
  EXPECT_TRUE(IsSameFile(a.path().c_str(), link.c_str()));
  EXPECT_TRUE(IsSameFile(a.path().c_str(), a.path().c_str()));
  EXPECT_FALSE(IsSameFile(a.path().c_str(), b.path().c_str()));
  EXPECT_FALSE(IsSameFile(a.path().c_str(), "/nonexistent"));
  unlink(link.c_str());
  LineCounts c;
  c.read = 12345;
  EXPECT_EQ(NoRecordMessage("access.log", kFormatSquid, c),
            "No request in access.log was recognised: 0 of 12,345 lines read as a Squid native access log");
  QuestionScript script({qaNo});
  EXPECT_FALSE(AskLoadAgain(nullptr, "access.log"));
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_EQ(script.asked()[0].text, "access.log is already loaded. Load it again (its sizes will count twice)?");
}

}  // namespace

namespace {

// A FIFO without a writer: the reader waits behind its progress text, pumping
// messages and polling Abort, and stops when the user confirms.
TEST(ReadLogTest, WaitingForAFifoShowsProgressAndTakesAnAbort) {
  std::string path = TempFile("", "fifo").path();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  PumpCounter pumps;
  QuestionScript script({qaYes});
  ZOperation op;
  OperationProbe probe;
  probe.abortAt = 3;
  probe.Attach(op);
  PRPeriod period(700);
  ReadRequest request;
  request.path = path.c_str();
  ReadResult r = ReadLog(nullptr, op, period, request);
  unlink(path.c_str());
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.error, "");
  EXPECT_GE(pumps.count(), 3);
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_EQ(script.asked()[0].text, "Terminate loading?");
  ASSERT_FALSE(probe.texts.empty());
  EXPECT_EQ(probe.texts[0], "Waiting for data from [" + path + "]...\n\nLoaded: 0 items");
  EXPECT_EQ(probe.abortButton, std::vector<bool>{true});
}

// A stop that comes while a line is half written hands no part of it over,
// and the read says where its whole lines end; a read that resumes there
// passes over what came before without counting it.
TEST(ReadLogTest, AStopInsideALineHandsNoneOfItAndAResumeStartsAfterTheWholeLines) {
  const std::string lines[] = {"1199442030.000 5 h TCP_MISS/200 1 GET http://s/a - DIRECT/1.2.3.4 -\n",
                               "1199442031.000 5 h TCP_MISS/200 2 GET http://s/b - DIRECT/1.2.3.4 -\n",
                               "1199442032.000 5 h TCP_MISS/200 3 GET http://s/c - DIRECT/1.2.3.4 -\n"};
  const std::string path = TempFile("", "fifo").path();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string text = lines[0] + lines[1] + lines[2].substr(0, 20);
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "short write";
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(fd);
  });
  QuestionScript script({qaYes});
  ZOperation op;
  std::vector<std::string> seen;
  // Abort once both whole lines are in: the reader then waits for the third.
  std::pair<std::vector<std::string>*, int> state{&seen, 0};
  op.SetAbortCheckHandler([](void* d) { return static_cast<decltype(state)*>(d)->first->size() == 2; }, &state);
  PRPeriod period(700);
  ReadRequest request;
  request.path = path.c_str();
  request.format = kFormatSquid;
  request.onLine = [&](const LineEvent& line) {
    seen.emplace_back(line.text);
    return true;
  };
  ReadResult r = ReadLog(nullptr, op, period, request);
  done = true;
  writer.join();
  unlink(path.c_str());
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{lines[0], lines[1]}));
  EXPECT_EQ(r.counts.read, 2);
  EXPECT_EQ(r.linesEnd, int64_t(lines[0].size() + lines[1].size()));

  TempFile file(lines[0] + lines[1] + lines[2], "access.log");
  Read all = ReadWith(file.path());
  EXPECT_EQ(all.result.linesEnd, int64_t(lines[0].size() + lines[1].size() + lines[2].size()));
  ZOperation op2;
  ReadRequest resumed;
  resumed.path = file.path().c_str();
  resumed.resumeAt = r.linesEnd;
  std::vector<std::string> rest;
  resumed.onLine = [&](const LineEvent& line) {
    rest.emplace_back(line.text);
    return true;
  };
  ReadResult again = ReadLog(nullptr, op2, period, resumed);
  EXPECT_EQ(rest, std::vector<std::string>{lines[2]});
  EXPECT_EQ(again.counts.read, 1);
  EXPECT_EQ(again.counts.accepted, 1);
  EXPECT_EQ(again.linesEnd, all.result.linesEnd);
}

}  // namespace
