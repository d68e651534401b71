// Lines as Squid really writes them, each case the smallest that shows it:
// a raw quote in a combined referer or agent, a user name with a blank,
// records longer than 5 KiB, a record Squid cut with a NUL, logs whose lines
// end with a carriage return alone, bracketed IPv6 targets, and streams with
// no line end at all. Each reading is checked against a plain one (awk, or
// the reference cutter and sscanf) as well as against the record it must be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BrowseReader.h"
#include "LogReading.h"
#include "ReaderHarness.h"
#include "SquidCombinedReader.h"
#include "SquidReader.h"
#include "SquidReference.h"

namespace fs = std::filesystem;

namespace {

struct Read {
  ReadResult result;
  std::vector<UrlInfo> records;
  std::vector<LineVerdict> verdicts;
};

Read ReadWith(const std::string& path, int format = -1, bool all = false) {
  Read r;
  ZOperation op;
  PRPeriod period(700);
  ReadRequest request;
  request.path = path.c_str();
  request.format = format;
  request.options.allRequests = all;
  request.onRecord = [&](const UrlInfo& record) {
    r.records.push_back(record);
    return true;
  };
  request.onLine = [&](const LineEvent& line) {
    r.verdicts.push_back(line.verdict);
    return true;
  };
  r.result = ReadLog(nullptr, op, period, request);
  return r;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// The counts the awk reading of a native or a browse log gives.
LineCounts AwkCounts(const std::string& path, const char* script, bool all) {
  std::string out = Shell("LC_ALL=C awk -v all=" + std::string(all ? "1" : "0") + " -f '" +
                          QRLOG_LOGFORMATS_TEST_DIR + "/" + script + "' '" + path + "'");
  LineCounts c;
  long long read = -1, accepted = -1, notDirect = -1, unreadable = -1;
  if (sscanf(out.c_str(), "%lld %lld %lld %lld", &read, &accepted, &notDirect, &unreadable) == 4) {
    c.read = read;
    c.accepted = accepted;
    c.notDirect = notDirect;
    c.unreadable = unreadable;
  }
  return c;
}

// The verdict letters of the awk reading of a combined log, one a line.
std::string AwkCombinedVerdicts(const std::string& path, bool all) {
  std::string out = Shell("LC_ALL=C awk -v all=" + std::string(all ? "1" : "0") + " -f '" +
                          QRLOG_LOGFORMATS_TEST_DIR + "/combined_expect.awk' '" + path + "'");
  std::string letters;
  for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    letters += out[at];
    if (out.find('\n', at) == std::string::npos) break;
  }
  return letters;
}

std::string Letters(const std::vector<LineVerdict>& verdicts) {
  std::string s;
  for (LineVerdict v : verdicts) s += v == lvAccepted ? 'A' : v == lvNotDirect ? 'N' : v == lvOutOfRange ? 'O' : 'U';
  return s;
}

LineVerdict NativeVerdict(const std::string& line, LineRecord& out) {
  LocalTimeCache times;
  TimeInfo lineTime;
  return ParseSquidPiece(line.data(), line.data() + line.size(), ReadOptions(), out, lineTime, times);
}

LineVerdict CombinedVerdict(const std::string& line, LineRecord& out) {
  LocalTimeCache times;
  TimeInfo lineTime;
  return ParseCombinedPiece(line.data(), line.data() + line.size(), ReadOptions(), out, lineTime, times);
}

// 4 January 2008 10:20:30 UTC, as the native log and the httpd date write it.
constexpr const char* kSeconds = "1199442030.123";
constexpr const char* kDate = "[04/Jan/2008:10:20:30 +0000]";

// ---- combined: a raw quote in the referer or the agent ------------------------

TEST(SquidOutputTest, ARawQuoteInACombinedRefererOrAgentKeepsTheTail) {
  ScopedTz tz("UTC0");
  struct Row {
    const char* what;
    const char* code;     // native result/status
    const char* tail;     // combined result:hierarchy
    const char* hier;     // native hierarchy/peer
    const char* quoted;   // the referer and agent as Squid writes them
  } rows[] = {
      {"a hit, a quote in the agent", "TCP_HIT/200", "TCP_HIT:HIER_NONE", "HIER_NONE/-",
       "\"-\" \"Mozilla/5.0 (\"compatible\"; x)\""},
      {"a denial, a quote in the referer", "TCP_DENIED/403", "TCP_DENIED:HIER_NONE", "HIER_NONE/-",
       "\"http://ref.example/?q=\"a\"\" \"curl/8.0\""},
      {"a direct fetch, quotes in both", "TCP_MISS/200", "TCP_MISS:HIER_DIRECT", "HIER_DIRECT/93.184.216.34",
       "\"say \"hi\"\" \"\"quoted\" agent\""},
      {"a parent fetch, a lone quote", "TCP_MISS/200", "TCP_MISS:FIRSTUP_PARENT", "FIRSTUP_PARENT/10.0.0.9",
       "\"-\" \"a\"b\""},
  };
  std::string log;
  std::string want;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string native = std::string(kSeconds) + " 5 10.0.0.5 " + row.code +
                               " 1234 GET http://a.example/x - " + row.hier + " text/html\n";
    const std::string combined = std::string("10.0.0.5 - - ") + kDate +
                                 " \"GET http://a.example/x HTTP/1.1\" 200 1234 " + row.quoted + " " + row.tail +
                                 "\n";
    LineRecord a, b;
    const LineVerdict n = NativeVerdict(native, a), c = CombinedVerdict(combined, b);
    EXPECT_EQ(c, n) << combined;
    if (n == lvAccepted && c == lvAccepted) {
      EXPECT_EQ(b.site, a.site);
      EXPECT_EQ(b.url, a.url);
      EXPECT_EQ(b.host, a.host);
      EXPECT_EQ(b.size, a.size);
      EXPECT_EQ(TimeInfo::Compare(b.time, a.time, false), 0);
    }
    log += combined;
    want += n == lvAccepted ? 'A' : 'N';
  }
  // The whole log, read and counted, as the awk reading has it.
  TempFile file(log, "access.log");
  Read r = ReadWith(file.path(), kFormatSquidCombined);
  EXPECT_EQ(Letters(r.verdicts), want);
  EXPECT_EQ(AwkCombinedVerdicts(file.path(), false), want);
  EXPECT_EQ(r.result.counts.read, 4);
  EXPECT_EQ(r.result.counts.accepted, 1);
  EXPECT_EQ(r.result.counts.notDirect, 3);
  // Every request counted: all four are records.
  Read all = ReadWith(file.path(), kFormatSquidCombined, true);
  EXPECT_EQ(all.records.size(), 4u);
  EXPECT_EQ(AwkCombinedVerdicts(file.path(), true), "AAAA");
}

// Quotes that pair up keep their first reading: a line without a tail stays
// a record, and what follows a tail is still passed over.
TEST(SquidOutputTest, TheTailFromTheEndOnlyWhenTheQuotesDoNotPairUp) {
  ScopedTz tz("UTC0");
  const std::string head = std::string("10.0.0.5 - - ") + kDate + " \"GET http://a.example/x HTTP/1.1\" 200 12 ";
  struct Row {
    std::string rest;
    LineVerdict verdict;
  } rows[] = {
      {"\"-\" \"Mozilla \"x\" y\"", lvAccepted},                          // no tail: Apache's combined
      {"\"-\" \"agent\" TCP_HIT:HIER_NONE [Host: a] [HTTP/1.1 200]", lvNotDirect},
      {"\"-\" \"agent\" words TCP_HIT:HIER_NONE", lvAccepted},            // the tail is not after the agent
      {"\"-\" \"a\"b\" TCP_HIT:HIER_NONE  ", lvNotDirect},                // blanks after the tail
      {"\" TCP_HIT:HIER_NONE", lvAccepted},                               // the quote that opened is no close
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rest);
    LineRecord out;
    EXPECT_EQ(CombinedVerdict(head + row.rest + "\n", out), row.verdict);
    TempFile file(head + row.rest + "\n", "access.log");
    EXPECT_EQ(AwkCombinedVerdicts(file.path(), false), row.verdict == lvAccepted ? "A" : "N");
  }
}

// ---- native: a user name with a blank --------------------------------------------

TEST(SquidOutputTest, ANativeUserNameWithBlanksReadsAsTheCommonLineOfTheSameRequest) {
  ScopedTz tz("UTC0");
  struct Row {
    const char* user;     // as the native log has it, raw
    const char* encoded;  // as the common log has it
    const char* code;
    const char* hier;
    const char* tail;
  } rows[] = {
      {"carol smith", "carol%20smith", "TCP_MISS/200", "HIER_DIRECT/93.184.216.34", "TCP_MISS:HIER_DIRECT"},
      {"carol smith", "carol%20smith", "TCP_HIT/200", "HIER_NONE/-", "TCP_HIT:HIER_NONE"},
      {"a b  c", "a%20b%20%20c", "TCP_MISS/200", "DIRECT/93.184.216.34", "TCP_MISS:DIRECT"},
      {"dave\tjones", "dave%09jones", "TCP_MISS/200", "TIMEOUT_HIER_DIRECT/1.2.3.4", "TCP_MISS:TIMEOUT_HIER_DIRECT"},
      {"carol", "carol", "TCP_MISS/200", "HIER_DIRECT/93.184.216.34", "TCP_MISS:HIER_DIRECT"},
  };
  std::string log;
  LineCounts want;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.user);
    const std::string native = std::string(kSeconds) + "    150 10.0.0.5 " + row.code +
                               " 1234 GET http://a.example/x " + row.user + " " + row.hier + " text/html\n";
    const std::string common = std::string("10.0.0.5 - ") + row.encoded + " " + kDate +
                               " \"GET http://a.example/x HTTP/1.1\" 200 1234 " + row.tail + "\n";
    SquidFields f;
    ASSERT_TRUE(ScanSquidLine(native.data(), native.data() + native.size(), f));
    EXPECT_EQ(f.ident, row.user);
    EXPECT_EQ(f.hierarchy, row.hier);
    LineRecord a, b;
    const LineVerdict n = NativeVerdict(native, a), c = CombinedVerdict(common, b);
    EXPECT_EQ(n, c);
    if (n == lvAccepted && c == lvAccepted) {
      EXPECT_EQ(a.site, b.site);
      EXPECT_EQ(a.url, b.url);
      EXPECT_EQ(a.host, b.host);
      EXPECT_EQ(a.size, b.size);
      EXPECT_EQ(TimeInfo::Compare(a.time, b.time, false), 0);
    }
    log += native;
    want.Add(c);
  }
  TempFile file(log, "access.log");
  Read r = ReadWith(file.path());
  EXPECT_EQ(r.result.counts, want) << FormatLineCounts(r.result.counts);
  EXPECT_EQ(AwkCounts(file.path(), "squid_counts.awk", false), want);
  // As the plain sscanf reading with the same rule.
  std::vector<UrlInfo> plain = SquidRefReadFile(file.path().c_str());
  ASSERT_EQ(plain.size(), r.records.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_TRUE(SameRecord(plain[i], r.records[i])) << i;
}

// A tenth field of the hierarchy's shape is the hierarchy, as it always was;
// a line with no such field later keeps the tenth as its hierarchy.
TEST(SquidOutputTest, TheHierarchyMovesOnlyForAWordWithoutItsShape) {
  struct Row {
    const char* tail;  // after the URL
    const char* ident;
    const char* hierarchy;
  } rows[] = {
      {"- HIER_DIRECT/1.2.3.4 text/html", "-", "HIER_DIRECT/1.2.3.4"},
      {"- NONE/- -", "-", "NONE/-"},
      {"x y z", "x", "y"},                                   // nothing has the shape
      {"a b HIER_NONE/- - [h: DIRECT/x]", "a b", "HIER_NONE/-"},  // the first that has it
      {"a direct/x HIER_DIRECT/y -", "a direct/x", "HIER_DIRECT/y"},
      {"a DIRECT/x HIER_NONE/y -", "a", "DIRECT/x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    const std::string line = std::string(kSeconds) + " 5 10.0.0.5 TCP_MISS/200 1 GET http://a/x " + row.tail + "\n";
    SquidFields f;
    ASSERT_TRUE(ScanSquidLine(line.data(), line.data() + line.size(), f));
    EXPECT_EQ(f.ident, row.ident);
    EXPECT_EQ(f.hierarchy, row.hierarchy);
    SquidRefFields ref;
    ASSERT_TRUE(SquidRefScan(line, ref));
    EXPECT_EQ(ref.ident, row.ident);
    EXPECT_EQ(ref.hierarchy, row.hierarchy);
  }
}

// ---- records longer than 5 KiB ------------------------------------------------------

TEST(SquidOutputTest, ANativeRecordIsReadWholeUpToTheLargestRecord) {
  ScopedTz tz("UTC0");
  // Squid writes up to 8,191 characters whole; the reader takes 65,536.
  for (size_t length : {size_t(5119), size_t(5120), size_t(8191), size_t(kSquidPieceSize)}) {
    SCOPED_TRACE(length);
    std::string line = std::string(kSeconds) + " 5 10.0.0.5 TCP_MISS/200 1234 GET http://long.example/";
    const std::string tail = " - HIER_DIRECT/93.184.216.34 text/html\n";
    const size_t path = length - line.size() - tail.size();
    line += std::string(path, 'p') + tail;
    ASSERT_EQ(line.size(), length);
    const std::string next = std::string(kSeconds) + " 5 10.0.0.6 TCP_MISS/200 7 GET http://next.example/y - "
                                                     "HIER_DIRECT/93.184.216.34 text/html\n";
    TempFile file(line + next, "access.log");
    Read r = ReadWith(file.path());
    ASSERT_EQ(r.records.size(), 2u);
    EXPECT_EQ(size_t(r.records[0].url.Length()), path);
    EXPECT_EQ(r.records[1].size, 7);
    EXPECT_EQ(r.result.counts.read, 2);
    EXPECT_EQ(AwkCounts(file.path(), "squid_counts.awk", false), r.result.counts);
    std::vector<UrlInfo> plain = SquidRefReadFile(file.path().c_str());
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(SameRecord(plain[0], r.records[0]));
  }
}

// ---- a NUL ends a record --------------------------------------------------------------

// Squid cuts a record at 8 KiB and writes a NUL and no line end: the next
// record follows on the same physical line. In every format the cut record
// is unreadable and the next one is read.
TEST(SquidOutputTest, ANulEndsARecordInEveryFormat) {
  ScopedTz tz("UTC0");
  struct Format {
    const char* name;
    int format;
    std::string cutLine, next, last;
  } formats[] = {
      {"native", kFormatSquid,
       std::string(kSeconds) + " 5 10.0.0.5 TCP_MISS/200 1 GET http://cut.example/" + std::string(9000, 'z'),
       std::string(kSeconds) + " 5 10.0.0.6 TCP_MISS/200 2 GET http://next.example/a - HIER_DIRECT/1.2.3.4 -\n",
       std::string(kSeconds) + " 5 10.0.0.7 TCP_HIT/200 3 GET http://last.example/b - HIER_NONE/- -\n"},
      {"combined", kFormatSquidCombined,
       std::string("10.0.0.5 - - ") + kDate + " \"GET http://cut.example/" + std::string(9000, 'z'),
       std::string("10.0.0.6 - - ") + kDate + " \"GET http://next.example/a HTTP/1.1\" 200 2 \"-\" \"-\" "
                                              "TCP_MISS:HIER_DIRECT\n",
       std::string("10.0.0.7 - - ") + kDate + " \"GET http://last.example/b HTTP/1.1\" 200 3 \"-\" \"-\" "
                                              "TCP_HIT:HIER_NONE\n"},
      {"browse", kFormatKorvane, "\"http://cut.example/" + std::string(9000, 'z'),
       "\"http://next.example/a\",10.0.0.6,2,\"Fri Jan 04 10:20:30 2008\"\n",
       "\"http://last.example/b\",10.0.0.7,3,\"Fri Jan 04 10:20:31 2008\"\n"},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.name);
    std::string cut = f.cutLine.substr(0, 8191) + '\0';
    TempFile file(f.next + cut + f.next + f.last, "access.log");
    for (bool all : {false, true}) {
      SCOPED_TRACE(all ? "every request" : "direct fetches");
      QuestionScript quiet;  // the browse reader asks about the cut line
      Read r = ReadWith(file.path(), f.format, all);
      const LineCounts& c = r.result.counts;
      ASSERT_EQ(r.verdicts.size(), 4u);
      EXPECT_EQ(r.verdicts[1], lvUnreadable);
      EXPECT_EQ(r.verdicts[2], lvAccepted);
      ASSERT_GE(r.records.size(), 2u);
      EXPECT_EQ(r.records[1].size, 2);
      EXPECT_EQ(r.records.size(), f.format == kFormatKorvane || all ? 3u : 2u);
      EXPECT_EQ(c.read, 4);
      EXPECT_EQ(c.read, c.accepted + c.Skipped());
    }
  }
}

// ---- a carriage return alone ends a line -------------------------------------------

TEST(SquidOutputTest, ACarriageReturnAloneEndsALine) {
  ScopedTz tz("UTC0");
  const std::string browse[] = {"\"http://a.example/x\",10.0.0.5,10,\"Fri Jan 04 10:20:30 2008\"",
                                "\"http://b.example/y\",10.0.0.6,20,\"Fri Jan 04 10:20:31 2008\"",
                                "\"http://c.example/z\",10.0.0.7,30,\"Fri Jan 04 10:20:32 2008\""};
  const std::string native[] = {
      std::string(kSeconds) + " 5 10.0.0.5 TCP_MISS/200 10 GET http://a.example/x - HIER_DIRECT/1.2.3.4 -",
      std::string(kSeconds) + " 5 10.0.0.6 TCP_HIT/200 20 GET http://b.example/y - HIER_NONE/- -",
      std::string(kSeconds) + " 5 10.0.0.7 TCP_MISS/200 30 GET http://c.example/z - HIER_DIRECT/1.2.3.4 -"};
  struct Ends {
    const char* name;
    const char* end[3];
  } ends[] = {{"CR", {"\r", "\r", "\r"}}, {"CR LF", {"\r\n", "\r\n", "\r\n"}}, {"mixed", {"\r", "\n", "\r\n"}},
              {"CR, none at the end", {"\r", "\r", ""}}};
  for (const Ends& e : ends) {
    SCOPED_TRACE(e.name);
    std::string b, n;
    for (int i = 0; i < 3; ++i) {
      b += browse[i] + e.end[i];
      n += native[i] + e.end[i];
    }
    TempFile bf(b, "browse.txt"), nf(n, "access.log");
    Read rb = ReadWith(bf.path());
    EXPECT_EQ(rb.result.format, kFormatKorvane);
    ASSERT_EQ(rb.records.size(), 3u);
    EXPECT_EQ(rb.records[2].size, 30);
    EXPECT_EQ(rb.result.counts.read, 3);
    EXPECT_EQ(AwkCounts(bf.path(), "browse_counts.awk", false), rb.result.counts);
    Read rn = ReadWith(nf.path());
    EXPECT_EQ(rn.result.format, kFormatSquid);
    EXPECT_EQ(rn.records.size(), 2u);
    EXPECT_EQ(rn.result.counts.notDirect, 1);
    EXPECT_EQ(AwkCounts(nf.path(), "squid_counts.awk", false), rn.result.counts);
  }
}

// ---- IPv6 targets ----------------------------------------------------------------------

TEST(SquidOutputTest, ABracketedIPv6AddressIsKeptWhole) {
  struct Row {
    const char* url;
    const char* site;
    const char* path;
  } rows[] = {
      {"[2001:db8::1]:443", "[2001:db8::1]", ""},
      {"[::1]", "[::1]", ""},
      {"10.0.0.1:443", "10.0.0.1", ""},
      {"login.example.org:443", "login.example.org", ""},
      {"http://[2001:db8::1]:8080/a/b", "http://[2001:db8::1]:8080", "a/b"},
      {"[2001:db8::1", "[2001", ""},  // no closing bracket: no address
  };
  LocalTimeCache times;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::string_view site, path;
    SplitSquidUrl(row.url, site, path);
    EXPECT_EQ(site, row.site);
    EXPECT_EQ(path, row.path);
    const std::string native =
        std::string(kSeconds) + " 5 ::1 TCP_TUNNEL/200 99 CONNECT " + row.url + " - HIER_DIRECT/2001:db8::1 -\n";
    LineRecord a, b;
    ASSERT_EQ(NativeVerdict(native, a), lvAccepted);
    EXPECT_EQ(a.site, row.site);
    const std::string combined = std::string("::1 - - ") + kDate + " \"CONNECT " + row.url +
                                 " HTTP/1.1\" 200 99 \"-\" \"-\" TCP_TUNNEL:HIER_DIRECT\n";
    ASSERT_EQ(CombinedVerdict(combined, b), lvAccepted);
    EXPECT_EQ(b.site, row.site);
  }
  // The browse reader cuts the same way, and the awk readings agree.
  UrlInfo r;
  TimeInfo time;
  MyString error;
  const std::string browse = "\"[2001:db8::1]:8080/x/y\",::1,5,\"Fri Jan 04 10:20:30 2008\"\n";
  ASSERT_EQ(ParseBrowseText(browse.data(), browse.data() + browse.size(), 1, r, time, error), bvAccepted);
  EXPECT_STREQ(r.site.Text(), "[2001:db8::1]");
  EXPECT_STREQ(r.url.Text(), "x/y");
  const std::string connect =
      std::string(kSeconds) + " 5 ::1 TCP_TUNNEL/200 99 CONNECT [2001:db8::1]:443 - HIER_DIRECT/2001:db8::1 -\n";
  TempFile file(connect, "access.log");
  EXPECT_EQ(Shell("awk -f '" + std::string(QRLOG_LOGFORMATS_TEST_DIR) + "/squid_expect.awk' '" + file.path() + "'"),
            fs::path(file.path()).filename().string() + " 1 99 1\n");
}

// ---- streams without line ends -----------------------------------------------------------

// Through a pipe, read as it comes: the pieces of a line longer than any
// record are unreadable, and a stream of NULs is as many empty lines.
TEST(SquidOutputTest, AStreamWithoutLineEndsIsReadAsUnreadablePieces) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t read;
  } cases[] = {
      {"no line end", std::string(size_t(kSquidPieceSize) * 3 + 100, 'x'), 4},
      {"NULs", std::string(100000, '\0'), 100000},
      {"a record after the pieces",
       std::string(size_t(kSquidPieceSize), 'x') + std::string(kSeconds) +
           " 5 10.0.0.5 TCP_MISS/200 1 GET http://a/x - HIER_DIRECT/1.2.3.4 -\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fifo = TempPath("qrlog-stream-XXXXXX");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (size_t at = 0; at < c.bytes.size();) {
        ssize_t n = write(fd, c.bytes.data() + at, std::min<size_t>(c.bytes.size() - at, 4096));
        if (n <= 0) break;
        at += size_t(n);
      }
      close(fd);
    });
    Read r = ReadWith(fifo, kFormatSquid);
    writer.join();
    std::remove(fifo.c_str());
    EXPECT_EQ(r.result.counts.read, c.read);
    EXPECT_EQ(r.result.counts.unreadable, c.read - int64_t(r.records.size()));
    EXPECT_EQ(r.records.size(), c.read == 2 ? 1u : 0u);
  }
}

// ---- lines cut where a worker would cut them -----------------------------------------

// Any start of a text cut with WholeLinesLength holds whole lines: reading
// on from the cut gives the lines of the whole text, which are those of the
// plain cutter. Texts of every kind of line end, with lines longer than a record.
TEST(SquidOutputTest, WholeLinesLengthCutsWhereTheLinesEnd) {
  std::mt19937 rng(22);
  const char kEnds[] = {'\n', '\r', '\0'};
  for (int round = 0; round < 30 && !HasFailure(); ++round) {
    std::string text;
    while (text.size() < 300000) {
      const size_t length = rng() % 10 == 0 ? size_t(kSquidPieceSize) - 3 + rng() % 6 + (rng() % 3) * 40000 : rng() % 200;
      text.append(length, char('a' + rng() % 26));
      const int ends = 1 + int(rng() % 2);
      for (int i = 0; i < ends; ++i) text += kEnds[rng() % 3];
    }
    if (rng() % 2) text.pop_back();  // the last line without its end
    const std::vector<std::string> want = SquidRefLines(text, size_t(kSquidPieceSize));
    std::vector<std::string> got;
    for (const char* p = text.data(); p < text.data() + text.size();) {
      const char* e = NextLineEnd(kFormatSquid, p, text.data() + text.size());
      got.emplace_back(p, e);
      p = e;
    }
    ASSERT_EQ(got, want) << "round " << round;
    for (int cuts = 0; cuts < 10; ++cuts) {
      const size_t at = rng() % (text.size() + 1);
      const size_t whole = WholeLinesLength(kFormatSquid, text.data(), text.data() + at);
      ASSERT_LE(whole, at);
      EXPECT_LE(at - whole, size_t(kSquidPieceSize)) << "less than a line is left after a cut";
      std::vector<std::string> pieces;
      for (const char* p = text.data(); p < text.data() + whole;) {
        const char* e = NextLineEnd(kFormatSquid, p, text.data() + whole);
        pieces.emplace_back(p, e);
        p = e;
      }
      for (const char* p = text.data() + whole; p < text.data() + text.size();) {
        const char* e = NextLineEnd(kFormatSquid, p, text.data() + text.size());
        pieces.emplace_back(p, e);
        p = e;
      }
      ASSERT_EQ(pieces, want) << "round " << round << ", cut at " << at;
    }
  }
}

}  // namespace
