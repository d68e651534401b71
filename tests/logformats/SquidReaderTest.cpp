#include "SquidReader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "Errors.h"
#include "ReaderHarness.h"
#include "SquidReference.h"

namespace {

std::string Fixture(const char* name) { return std::string(QRLOG_LOGFORMATS_TEST_DIR) + "/fixtures/" + name; }

std::string Line(const std::string& url, const std::string& hier, long long bytes = 100,
                 const std::string& client = "10.0.0.1", long seconds = 1199442030) {
  return std::to_string(seconds) + ".000 5 " + client + " TCP_MISS/200 " + std::to_string(bytes) + " GET " + url +
         " - " + hier + " text/html\n";
}

// ---- The scan against sscanf ------------------------------------------------

// Random lines that stress what a scanf conversion accepts: signs, huge
// numbers, odd white space, missing and glued fields, NULs, high bytes.
class LineMaker {
 public:
  explicit LineMaker(uint32_t seed) : rng_(seed) {}

  std::string Line() {
    std::string s;
    s += Number(true);
    if (Chance(95)) s += '.';
    s += Number(false);
    const int fields = Chance(85) ? 8 + Pick(3) : Pick(9);
    for (int i = 0; i < fields; ++i) {
      s += Space();
      s += (i == 3 || i == 0) ? Number(false) : Word(i);
    }
    if (Chance(5)) s += '\0' + Word(0);
    int end = Pick(10);
    s += end < 7 ? "\n" : end < 8 ? "\r\n" : end < 9 ? " \n" : "";
    return s;
  }

  std::string Mutate(std::string s) {
    static const char kAlphabet[] = " \t\n\r\v\f.+-0123456789/:_DIRECTHIER\x80\xff\x01\x1f" "a";
    int edits = 1 + Pick(4);
    for (int i = 0; i < edits; ++i) {
      char c = Pick(12) == 0 ? '\0' : kAlphabet[Pick(int(sizeof kAlphabet) - 1)];
      size_t at = s.empty() ? 0 : size_t(Pick(int(s.size())));
      switch (Pick(4)) {
        case 0:
          if (!s.empty()) s[at] = c;
          break;
        case 1:
          s.insert(at, 1, c);
          break;
        case 2:
          if (!s.empty()) s.erase(at, 1 + size_t(Pick(3)));
          break;
        default:
          if (!s.empty()) s.insert(at, s.substr(at, size_t(Pick(20))));
          break;
      }
    }
    return s;
  }

  int Pick(int n) { return n <= 0 ? 0 : int(rng_() % uint32_t(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

 private:
  std::string Number(bool time) {
    std::string s;
    int sign = Pick(20);
    if (sign == 0) s += '-';
    if (sign == 1) s += '+';
    int kind = Pick(20);
    if (kind == 0) return s + Word(2);  // not a number at all
    if (kind == 1) return s;            // a lone sign, or nothing
    if (kind == 2) return s + std::string(size_t(10 + Pick(15)), char('0' + Pick(10)));  // overflows
    if (kind == 3) return s + "0000" + std::to_string(Pick(1000));
    if (time) return s + std::to_string(1100000000 + (rng_() % 900000000));
    return s + std::to_string(rng_() % (kind < 6 ? 10000000000ull : 100000ull));
  }
  std::string Space() {
    static const char* kSpaces[] = {" ", " ", " ", "  ", "\t", " \t ", "\v", "\f", "\r", "      "};
    return Pick(40) == 0 ? "" : kSpaces[Pick(10)];
  }
  std::string Word(int field) {
    static const char* kHier[] = {"DIRECT/1.2.3.4", "HIER_DIRECT/1.2.3.4", "TIMEOUT_DIRECT/x",
                                  "TIMEOUT_HIER_DIRECT/-", "NONE/-", "HIER_NONE/-", "DIRECT", "direct/x",
                                  "FIRST_PARENT_MISS/p", "HIER_TIMEOUT_DIRECT/x"};
    static const char* kUrl[] = {"http://a.example/x/y", "http://a.example", "host:443", "/", "http:/x",
                                 "https://h:8080/p:q", "ftp://f.example/", "//x/y", "a/b:c/d", "-"};
    if (field == 7) return kHier[Pick(10)];
    if (field == 5) {
      std::string u = kUrl[Pick(10)];
      if (Chance(10)) u += std::string(size_t(Pick(3000)), char('a' + Pick(26)));
      return u;
    }
    std::string w;
    int n = 1 + Pick(field == 1 ? 45 : 12);
    for (int i = 0; i < n; ++i) {
      int kind = Pick(100);
      w += char(kind < 3 ? 0x80 + Pick(128) : kind < 6 ? (Chance(50) ? 1 + Pick(8) : 14 + Pick(18)) : '!' + Pick(94));
    }
    return w;
  }

  std::mt19937 rng_;
};

void ExpectSameScan(const std::string& piece) {
  SquidRefFields want;
  SquidFields got;
  bool ok = SquidRefScan(piece, want);
  ASSERT_EQ(ScanSquidLine(piece.data(), piece.data() + piece.size(), got), ok) << "[" << piece << "]";
  if (!ok) return;
  EXPECT_EQ(got.seconds, want.seconds);
  EXPECT_EQ(got.millis, want.millis);
  EXPECT_EQ(got.elapsed, want.elapsed);
  EXPECT_EQ(got.bytes, want.bytes);
  EXPECT_EQ(got.client, want.client);
  EXPECT_EQ(got.code, want.code);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.url, want.url);
  EXPECT_EQ(got.ident, want.ident);
  EXPECT_EQ(got.hierarchy, want.hierarchy);
}

TEST(SquidScanTest, HandPickedLinesScanLikeSscanf) {
  const char* pieces[] = {
      "1199442030.123 5 10.0.0.1 TCP_MISS/200 1234 GET http://a/b - DIRECT/1.2.3.4 text/html\n",
      "1199442030.123 5 10.0.0.1 TCP_MISS/200 1234 GET http://a/b - DIRECT/1.2.3.4",  // no content type
      "1199442030.123 5 10.0.0.1 TCP_MISS/200 1234 GET http://a/b -\n",               // nine fields
      "1199442030 5 10.0.0.1 TCP_MISS/200 1234 GET u - DIRECT/x -\n",                 // no "."
      "1199442030. 5 10.0.0.1 TCP_MISS/200 1234 GET u - DIRECT/x -\n",
      "1199442030 .5 6 c r 7 m u i h\n",
      "1.2-3 c r 7GET u i h\n",                       // numbers end where digits end
      "  \t1.+2 +3 c r -7 m u i h",
      "1.2 3 c r - m u i h\n",                        // a lone sign is no number
      "99999999999.0 1 c r 99999999999999999999 m u i h\n",   // overflow as strtol does
      "-99999999999.0 1 c r -99999999999999999999 m u i h\n",
      "4294967296.4294967295 2147483648 c r 9223372036854775807 m u i h\n",
      "1.0 1 c\vr\f5\rm u i h\n",
      "",
      "\n",
      "0x10.0 1 c r 1 m u i h\n",
  };
  for (const char* p : pieces) {
    SCOPED_TRACE(p);
    ExpectSameScan(p);
  }
  ExpectSameScan(std::string("1.0 1 c r 5 m u i DIRECT/x\0 more\n", 32));
  ExpectSameScan(std::string("1.0 1 c r 5 m u i\0 DIRECT/x\n", 28));
}

TEST(SquidScanTest, GeneratedAndMutatedLinesScanAndFillLikeSscanf) {
  ScopedTz tz("America/New_York");  // the record times cross daylight-saving changes
  LineMaker maker(20240331);
  LocalTimeCache times;
  int accepted = 0, records = 0;
  for (int i = 0; i < 60000 && !HasFailure(); ++i) {
    std::string line = maker.Line();
    if (i % 3) line = maker.Mutate(line);
    if (line.size() > size_t(kSquidPieceSize)) line.resize(size_t(kSquidPieceSize));
    ExpectSameScan(line);
    SquidRefFields f;
    accepted += SquidRefScan(line, f);

    UrlInfo want, got;
    bool ok = SquidRefParse(line, want);
    ASSERT_EQ(ParseSquidLine(line.data(), line.data() + line.size(), got, times), ok) << "[" << line << "]";
    if (ok) {
      ++records;
      EXPECT_TRUE(SameRecord(got, want)) << "[" << line << "]\n got " << ShowRecord(got) << "\nwant "
                                         << ShowRecord(want);
    }
  }
  // Both outcomes must be well represented, or the comparison proves little.
  EXPECT_GT(accepted, 15000);
  EXPECT_LT(accepted, 50000);
  EXPECT_GT(records, 3000);
}

// ---- Hierarchy and URL cut --------------------------------------------------

TEST(SquidScanTest, OnlyDirectFetchesAreAccepted) {
  struct Row {
    const char* hier;
    bool direct;
  } rows[] = {
      {"DIRECT/93.184.216.34", true},  {"DIRECT/-", true},          {"HIER_DIRECT/1.2.3.4", true},
      {"TIMEOUT_DIRECT/x", true},      {"TIMEOUT_HIER_DIRECT/x", true}, {"NONE/-", false},
      {"HIER_NONE/-", false},          {"FIRST_PARENT_MISS/p", false}, {"TIMEOUT_FIRST_PARENT_MISS/p", false},
      {"ORIGINAL_DST/1.2.3.4", false}, {"FIRSTUP_PARENT/p", false},  {"DIRECT", false},
      {"direct/x", false},             {"HIER_TIMEOUT_DIRECT/x", false}, {"TIMEOUT_TIMEOUT_DIRECT/x", false},
      {"XDIRECT/x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hier);
    EXPECT_EQ(IsDirectHierarchy(row.hier), row.direct);
  }
}

TEST(SquidScanTest, UrlIsCutIntoSiteAndPath) {
  struct Row {
    const char* url;
    const char* site;
    const char* path;
  } rows[] = {
      {"http://server/a/b.html", "http://server", "a/b.html"},
      {"http://server:8080/x", "http://server:8080", "x"},
      {"http://server/a:b", "http://server", "a"},
      {"server:443", "server", ""},
      {"http://server", "http", ""},
      {"http://server/", "http://server", ""},
      {"ftp://f.example/pub/x?y=1", "ftp://f.example", "pub/x?y=1"},
      {"/", "", ""},
      {"/index.html", "", "index.html"},
      {"http:/x/y", "http:", "x/y"},
      {"error:transaction-end-before-headers", "error", ""},
      {"-", "-", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::string_view site, path;
    SplitSquidUrl(row.url, site, path);
    EXPECT_EQ(site, row.site);
    EXPECT_EQ(path, row.path);
  }
}

// ---- The reader over files --------------------------------------------------

struct Want {
  const char* site;
  const char* url;
  const char* host;
  int64_t size;
  const char* time;  // "" for the empty time
};

void ExpectRecords(const std::vector<UrlInfo>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + ": " + ShowRecord(got[i]));
    EXPECT_STREQ(got[i].site.Text(), want[i].site);
    EXPECT_STREQ(got[i].url.Text(), want[i].url);
    EXPECT_STREQ(got[i].host.Text(), want[i].host);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_STREQ(got[i].time.IsEmpty() ? "" : got[i].time.Format(), want[i].time);
  }
}

TEST(SquidReaderTest, MixedFixtureGivesTheDirectFetches) {
  ScopedTz tz("UTC");
  QuestionScript questions;
  PumpCounter pumps;
  ReaderRun run = RunReader(ReadSquidLog, Fixture("squid-mixed.log"));
  ExpectRecords(run.records, {
                                 {"http://www.example.com", "a/b.html", "10.0.0.1", 1234, "04-01-2008 10:20:30"},
                                 {"http://dl.example.org:8080", "iso/big.iso", "10.0.0.3", 3221225472LL,
                                  "04-01-2008 10:20:32"},
                                 {"secure.example.net", "", "2001:db8:85a3:0:0:8a2e:370:7334", 4321,
                                  "04-01-2008 10:20:33"},
                                 {"http://www.example.com", "q?x=1", "10.0.0.6", 0, "04-01-2008 10:20:35"},
                                 {"http://neg.example", "n", "10.0.0.11", -5, "04-01-2008 10:20:36"},
                                 {"ftp://files.example", "pub/x", "10.0.0.8", 99, ""},
                                 {"http", "", "10.0.0.9", 12, "04-01-2008 10:20:37"},
                                 {"http://last.example", "end", "10.0.0.10", 13, "04-01-2008 10:20:38"},
                             });
  EXPECT_TRUE(questions.asked().empty());
  EXPECT_EQ(pumps.count(), 13);  // once per line, the blank one and the unended last one included
  EXPECT_EQ(run.probe.abortButton, std::vector<bool>{true});
  EXPECT_EQ(run.probe.abortChecks, 13);
}

TEST(SquidReaderTest, FileWithoutDirectLinesHandsOverNothing) {
  QuestionScript questions;
  int before = OpenFdCount();
  ReaderRun run = RunReader(ReadSquidLog, Fixture("squid-none.log"));
  EXPECT_TRUE(run.records.empty());
  EXPECT_TRUE(questions.asked().empty());
  EXPECT_EQ(OpenFdCount(), before);
}

TEST(SquidReaderTest, UnopenableFileIsReportedAndNothingHandedOver) {
  QuestionScript questions;
  std::string path = Fixture("no-such-file.log");
  ReaderRun run = RunReader(ReadSquidLog, path);
  EXPECT_TRUE(run.records.empty());
  ASSERT_EQ(questions.asked().size(), 1u);
  errno = ENOENT;
  std::string reason = ErrorText(kErrCurrent);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(questions.asked()[0].text, "Error opening source file:\n\"" + path + "\"\nError: " + reason);
  EXPECT_EQ(questions.asked()[0].captionId, kCaptionError);
  EXPECT_EQ(questions.asked()[0].style, kBoxErrorOk);
  EXPECT_TRUE(run.probe.abortButton.empty());
}

TEST(SquidReaderTest, CallbackAnsweringFalseStopsAtOnceAndClosesTheFile) {
  int before = OpenFdCount();
  for (int stopAfter : {1, 3}) {
    SCOPED_TRACE(stopAfter);
    ReaderRun run = RunReader(ReadSquidLog, Fixture("squid-mixed.log"), stopAfter);
    EXPECT_EQ(run.records.size(), size_t(stopAfter));
    EXPECT_EQ(OpenFdCount(), before);
  }
}

TEST(SquidReaderTest, AbortAsksAndYesStops) {
  struct Row {
    int answer;
    size_t records;
  } rows[] = {{qaYes, 2}, {qaNo, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    QuestionScript questions({row.answer});
    int before = OpenFdCount();
    // Lines 1 and 3 are records, line 2 is not; Abort is seen before line 4.
    ReaderRun run = RunReader(ReadSquidLog, Fixture("squid-mixed.log"), 0, /*abortAt=*/4);
    EXPECT_EQ(run.records.size(), row.records);
    ASSERT_EQ(questions.asked().size(), 1u);
    EXPECT_EQ(questions.asked()[0].text, "Terminate loading?");
    EXPECT_EQ(questions.asked()[0].style, kBoxAskYesNo);
    EXPECT_EQ(OpenFdCount(), before);
  }
}

TEST(SquidReaderTest, ProgressShowsCountBeforeTheLineAndPositionInPercent) {
  // Four lines of 100 bytes each: 25, 50, 75 and 100 percent.
  std::string content;
  for (int i = 0; i < 4; ++i) {
    std::string l = Line("http://p.example/" + std::to_string(i), i == 1 ? "NONE/-" : "DIRECT/1.1.1.1");
    l.insert(l.size() - 1, 100 - l.size(), ' ');
    content += l;
  }
  ASSERT_EQ(content.size(), 400u);
  TempFile file(content);
  ReaderRun run = RunReader(ReadSquidLog, file.path(), 0, 0, /*periodMs=*/0);
  EXPECT_EQ(run.records.size(), 3u);
  EXPECT_EQ(run.probe.percents, (std::vector<int>{25, 50, 75, 100}));
  std::string head = "Loading [" + file.path() + "]...\n\nLoaded: ";
  // The line counts so far follow, as FormatLineCounts writes them, the
  // breakdown on a line of its own so that the progress window holds it.
  auto lines = [](int read, int accepted, int notDirect) {
    return "\nLines: " + std::to_string(read) + " read, " + std::to_string(accepted) + " accepted, " +
           std::to_string(notDirect) + " skipped\n(" + std::to_string(notDirect) + " not fetched directly, 0 unreadable)";
  };
  EXPECT_EQ(run.probe.texts, (std::vector<std::string>{head + "0 items" + lines(0, 0, 0), head + "1 items" + lines(1, 1, 0),
                                                         head + "1 items" + lines(2, 1, 1),
                                                         head + "2 items" + lines(3, 2, 1)}));

  // Paced at 700 ms, a short file shows no progress at all.
  ReaderRun paced = RunReader(ReadSquidLog, file.path(), 0, 0, 700);
  EXPECT_TRUE(paced.probe.texts.empty());
  EXPECT_TRUE(paced.probe.percents.empty());
}

TEST(SquidReaderTest, LongerLinesThanAnyRecordAreReadInPiecesOfTheirOwn) {
  ScopedTz tz("UTC");
  // A line of the largest record's size without its end: that piece is no
  // record; the rest of the line is a line again.
  std::string first = Line("http://first.example/a", "DIRECT/1.1.1.1");
  first.pop_back();
  first.append(size_t(kSquidPieceSize) - first.size(), ' ');
  std::string second = Line("http://second.example/b", "DIRECT/1.1.1.1", 7);
  // URLs longer than the record once kept, differing only beyond it: kept whole.
  std::string pathA = std::string(1500, 'p') + "A" + std::string(1500, 'q');
  std::string pathB = std::string(1500, 'p') + "B" + std::string(1500, 'q');
  std::string third = Line("http://long.example/" + pathA, "DIRECT/1.1.1.1");
  std::string fourth = Line("http://long.example/" + pathB, "DIRECT/1.1.1.1");
  std::string longSite = "http://" + std::string(400, 's') + ".example";
  std::string fifth = Line(longSite + "/x", "DIRECT/1.1.1.1", 1, std::string(260, 'c'));
  TempFile file(first + second + third + fourth + fifth);
  ReaderRun run = RunReader(ReadSquidLog, file.path());
  ASSERT_EQ(run.records.size(), 4u);
  EXPECT_STREQ(run.records[0].site.Text(), "http://second.example");
  EXPECT_EQ(run.records[0].size, 7);
  EXPECT_EQ(std::string(run.records[1].url.Text()), pathA);
  EXPECT_EQ(std::string(run.records[2].url.Text()), pathB);
  EXPECT_EQ(run.records[3].site.Length(), kSiteCapacity - 1);
  EXPECT_EQ(std::string(run.records[3].site.Text()), longSite.substr(0, kSiteCapacity - 1));
  EXPECT_EQ(run.records[3].host.Length(), kHostCapacity - 1);

  // Same as the plain reading of the same file.
  std::vector<UrlInfo> want = SquidRefReadFile(file.path().c_str());
  ASSERT_EQ(want.size(), run.records.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameRecord(run.records[i], want[i])) << i;
}

TEST(SquidReaderTest, ANulEndsTheLine) {
  std::string content = Line("http://a.example/x", "DIRECT/1.1.1.1");
  content.insert(content.size() - 6, 1, '\0');  // inside the content type: still a record
  std::string cut = Line("http://b.example/y", "DIRECT/1.1.1.1");
  cut.insert(cut.find(" DIRECT"), 1, '\0');  // before the hierarchy: not a record, nor what follows it
  // Squid cuts a record at 8191 bytes and writes a NUL and no line end: the
  // record after it follows on the same physical line, and is read.
  std::string squidCut = Line("http://c.example/" + std::string(8200, 'z'), "DIRECT/1.1.1.1");
  squidCut.resize(8191);
  squidCut += '\0';
  std::string after = Line("http://d.example/w", "HIER_DIRECT/1.1.1.1");
  std::string last = Line("http://e.example/v", "HIER_DIRECT/1.1.1.1");
  TempFile file(content + cut + squidCut + after + last);
  ReaderRun run = RunReader(ReadSquidLog, file.path());
  std::vector<UrlInfo> want = SquidRefReadFile(file.path().c_str());
  ASSERT_EQ(run.records.size(), 3u);
  EXPECT_STREQ(run.records[0].site.Text(), "http://a.example");
  EXPECT_STREQ(run.records[1].site.Text(), "http://d.example");
  EXPECT_STREQ(run.records[2].site.Text(), "http://e.example");
  ASSERT_EQ(want.size(), 3u);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameRecord(run.records[i], want[i])) << i;
}

TEST(SquidReaderTest, NulIsFoundWhereverTheInputIsCutIntoBlocks) {
  // A NUL right after the ident ends the text before the hierarchy: not a
  // record, though it would be one if the NUL were taken for a character.
  // Such NULs sit at every power-of-two offset from 64 KiB to 4 MiB, where a
  // reader reading in blocks starts a new block.
  auto normal = [](size_t length) {
    std::string l = Line("http://n.example/x", "DIRECT/1.1.1.1");
    l.insert(l.size() - 1, length - l.size(), ' ');
    return l;
  };
  const std::string nulTail = std::string(1, '\0') + " DIRECT/1.1.1.1 -\n";
  std::string content;
  size_t expected = 0;
  for (size_t target = size_t(1) << 16; target <= size_t(1) << 22; target <<= 1) {
    std::string head = Line("http://z.example/y", "DIRECT/1.1.1.1");
    head.resize(head.find(" DIRECT"));  // ends with the ident "-"
    while (target - content.size() > head.size() + 4200) {
      content += normal(4000);  // long lines: few records to keep
      ++expected;
    }
    content += normal(target - content.size() - head.size());
    ++expected;
    content += head + nulTail;
    ASSERT_EQ(content[target], '\0');
  }
  content += normal(100);
  ++expected;
  TempFile file(content);
  ReaderRun run = RunReader(ReadSquidLog, file.path());
  EXPECT_EQ(run.records.size(), expected);
  EXPECT_EQ(SquidRefReadFile(file.path().c_str()).size(), expected);
}

TEST(SquidReaderTest, MutatedFilesReadLikeFgetsAndSscanf) {
  ScopedTz tz("Europe/Berlin");
  LineMaker maker(7);
  size_t total = 0;
  for (int file = 0; file < 400 && !HasFailure(); ++file) {
    std::string content;
    const int lines = maker.Pick(30);
    for (int i = 0; i < lines; ++i) {
      std::string line = maker.Line();
      if (maker.Chance(30)) line = maker.Mutate(line);
      // Long lines, some longer than a record: pieces.
      if (maker.Chance(2)) line.insert(line.size() / 2, size_t(kSquidPieceSize - 4000 + maker.Pick(8000)), 'x');
      content += line;
    }
    if (maker.Chance(20)) content = maker.Mutate(content);
    TempFile f(content);
    ReaderRun run = RunReader(ReadSquidLog, f.path());
    std::vector<UrlInfo> want = SquidRefReadFile(f.path().c_str());
    ASSERT_EQ(run.records.size(), want.size()) << "file " << file;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(SameRecord(run.records[i], want[i])) << "file " << file << " record " << i << "\n got "
                                                       << ShowRecord(run.records[i]) << "\nwant "
                                                       << ShowRecord(want[i]);
    total += want.size();
  }
  EXPECT_GT(total, 300u);
}

// ---- Real logs --------------------------------------------------------------

TEST(SquidReaderTest, RealLogsGiveTheIndependentlyCountedRecords) {
  const std::string dir = QRLOG_SQUID_REAL_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "real Squid logs not present";
  // records, bytes and distinct sites per file, as printed by
  //   awk -f tests/logformats/squid_expect.awk <dir>/*.log
  struct Row {
    const char* file;
    size_t records;
    int64_t bytes;
    size_t sites;
  } rows[] = {
      {"HANDWRITTEN-not-squid-output_plaso.log", 6, 69047, 4},
      {"legacy-2002-parent-hierarchy-timeout_beats-access2.log", 1, 1388, 1},
      {"legacy-2006-users-407-connect_beats-access1.log", 68, 429931, 25},
      {"legacy-2012-connect-503-miss000_beats-access3.log", 99, 2377412, 20},
      {"legacy-2015-2018-ipv6-client_beats-access4.log", 100, 5714024, 20},
      {"modern-2018-squid3.5-tunnels_kujiraitakahiro.log", 122, 2441634, 48},
      {"modern-2025-squid5-intercept-parent_ZTBank.log", 2, 624, 1},
      {"modern-2025-squid6.10-ipv6-healthcheck_Proxy_JA4_Proj.log", 19, 47036, 4},
  };
  QuestionScript questions;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::string path = dir + "/" + row.file;
    ASSERT_TRUE(std::filesystem::exists(path));
    ReaderRun run = RunReader(ReadSquidLog, path);
    int64_t bytes = 0;
    std::map<std::string, int> sites;
    for (const UrlInfo& r : run.records) {
      bytes += r.size;
      ++sites[r.site.Text()];
      EXPECT_FALSE(r.time.IsEmpty());
      EXPECT_FALSE(r.host.IsEmpty());
    }
    EXPECT_EQ(run.records.size(), row.records);
    EXPECT_EQ(bytes, row.bytes);
    EXPECT_EQ(sites.size(), row.sites);
  }
  EXPECT_TRUE(questions.asked().empty());
}

TEST(SquidReaderTest, RealLogsMatchTheAwkScriptWhenItRuns) {
  const std::string dir = QRLOG_SQUID_REAL_DIR;
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "real Squid logs not present";
  std::string cmd = "awk -f '" + std::string(QRLOG_LOGFORMATS_TEST_DIR) + "/squid_expect.awk' '" + dir +
                    "'/*.log 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) GTEST_SKIP() << "awk not available";
  char name[512];
  unsigned long long records, sites;
  long long bytes;
  int files = 0;
  while (fscanf(p, "%511s %llu %lld %llu", name, &records, &bytes, &sites) == 4) {
    SCOPED_TRACE(name);
    ++files;
    ReaderRun run = RunReader(ReadSquidLog, dir + "/" + name);
    int64_t sum = 0;
    for (const UrlInfo& r : run.records) sum += r.size;
    EXPECT_EQ(run.records.size(), records);
    EXPECT_EQ(sum, bytes);
  }
  if (pclose(p) != 0 && files == 0) GTEST_SKIP() << "awk not available";
  EXPECT_GE(files, 8);
}

// ---- Local time by day ------------------------------------------------------

TEST(LocalTimeCacheTest, AgreesWithLocaltimeAcrossDaylightSavingChanges) {
  struct Zone {
    const char* tz;
    std::vector<time_t> switches;  // UTC instants of changes
  } zones[] = {
      {"Europe/Berlin", {1711846800, 1729990800, 859683600}},       // 2024-03-31, 2024-10-27, 1997-03-30
      {"America/New_York", {1710054000, 1730613600, 1173596400}},   // 2024-03-10, 2024-11-03, 2007-03-11
      {"Australia/Lord_Howe", {1712415600, 1727539200}},            // half-hour changes, 2024
      {"UTC", {1711846800}},
  };
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.tz);
    ScopedTz tz(zone.tz);
    for (time_t s : zone.switches) {
      LocalTimeCache cache;
      int checked = 0;
      auto check = [&](time_t t) {
        TimeInfo want, got;
        want.FromTime(t);
        cache.FromTime(t, got);
        ++checked;
        if (TimeInfo::Compare(want, got, false) != 0) {
          ADD_FAILURE() << "t=" << t << " localtime " << want.Format() << " cache " << got.Format();
          return false;
        }
        return true;
      };
      // Every second around the change, then days before and after in coarse steps,
      // forwards and back again.
      bool ok = true;
      for (time_t t = s - 3 * 3600; t <= s + 3 * 3600 && ok; ++t) ok = check(t);
      for (time_t t = s - 3 * 86400; t <= s + 3 * 86400 && ok; t += 37) ok = check(t);
      for (time_t t = s + 3 * 86400; t >= s - 3 * 86400 && ok; t -= 601) ok = check(t);
      EXPECT_GT(checked, 30000);
    }
  }
}

TEST(LocalTimeCacheTest, OrdinaryDayIsConvertedOnce) {
  ScopedTz tz("Europe/Berlin");
  LocalTimeCache cache;
  TimeInfo t;
  const time_t noon = 1199444400;  // 2008-01-04 12:00 local
  for (time_t s = noon - 12 * 3600; s < noon + 12 * 3600; ++s) cache.FromTime(s, t);
  EXPECT_EQ(cache.Misses(), 1);
  EXPECT_EQ(std::string(t.Format()), "04-01-2008 23:59:59");
  cache.FromTime(0, t);
  EXPECT_TRUE(t.IsEmpty());
}

}  // namespace
