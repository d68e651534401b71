// The reader of Squid's common and combined formats: its dates, its lines
// against an independent reading (awk), the format choice, and a generated
// native log converted to combined reading as the same records.
#include "SquidCombinedReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogReading.h"
#include "ReaderHarness.h"
#include "SquidReader.h"

namespace fs = std::filesystem;

namespace {

struct Read {
  ReadResult result;
  std::vector<UrlInfo> records;
  std::vector<LineVerdict> verdicts;
  std::vector<TimeInfo> times;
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
    r.times.push_back(line.time);
    return true;
  };
  r.result = ReadLog(nullptr, op, period, request);
  return r;
}

// Runs a shell command; answers its standard output.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// The C library's own reading of a UTC date, for comparison.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return int64_t(timegm(&t));
}

TEST(HttpdTimeTest, DatesWithTheirZones) {
  struct Row {
    const char* text;
    bool valid;
    int64_t seconds;
  } rows[] = {
      {"04/Jan/2008:10:20:30 +0000", true, Utc(2008, 1, 4, 10, 20, 30)},
      {"04/Jan/2008:03:20:30 -0700", true, Utc(2008, 1, 4, 10, 20, 30)},
      {"04/Jan/2008:15:50:30 +0530", true, Utc(2008, 1, 4, 10, 20, 30)},
      {"01/Jan/2008:01:00:00 +0200", true, Utc(2007, 12, 31, 23, 0, 0)},  // the day before in UTC
      {"29/Feb/2008:00:00:00 +0000", true, Utc(2008, 2, 29, 0, 0, 0)},
      {"29/Feb/2000:12:00:00 +0000", true, Utc(2000, 2, 29, 12, 0, 0)},
      {"31/dec/1999:23:59:59 +0000", true, Utc(1999, 12, 31, 23, 59, 59)},  // any letter case
      {"15/OCT/2025:08:09:10 -1200", true, Utc(2025, 10, 15, 20, 9, 10)},
      {"30/Jun/2015:23:59:60 +0000", true, Utc(2015, 7, 1, 0, 0, 0)},  // a leap second
      {"01/Jan/1969:00:00:00 +0000", true, Utc(1969, 1, 1, 0, 0, 0)},
      {"29/Feb/2007:00:00:00 +0000", false, 0},
      {"29/Feb/1900:00:00:00 +0000", false, 0},
      {"31/Apr/2008:00:00:00 +0000", false, 0},
      {"00/Jan/2008:00:00:00 +0000", false, 0},
      {"04/Jan/2008:24:00:00 +0000", false, 0},
      {"04/Jan/2008:10:60:00 +0000", false, 0},
      {"04/Jan/2008:10:20:61 +0000", false, 0},
      {"04/Foo/2008:10:20:30 +0000", false, 0},
      {"04/Jan/2008:10:20:30 +2400", false, 0},
      {"04/Jan/2008:10:20:30 +0060", false, 0},
      {"04/Jan/2008:10:20:30 0000", false, 0},
      {"04/Jan/2008:10:20:30 GMT", false, 0},
      {"4/Jan/2008:10:20:30 +0000", false, 0},
      {"04/Jan/2008:10:20:30 +00000", false, 0},
      {"04/Jan/2008 10:20:30 +0000", false, 0},
      {"04/Jan/20x8:10:20:30 +0000", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    int64_t seconds = -1;
    EXPECT_EQ(ParseHttpdTime(row.text, seconds), row.valid);
    if (row.valid) {
      EXPECT_EQ(seconds, row.seconds);
    }
  }
}

TEST(HttpdTimeTest, TheTailsHierarchyCodes) {
  for (const char* direct : {"DIRECT", "HIER_DIRECT", "TIMEOUT_DIRECT", "TIMEOUT_HIER_DIRECT"})
    EXPECT_TRUE(IsDirectHierarchyCode(direct)) << direct;
  for (const char* other : {"HIER_NONE", "NONE", "FIRSTUP_PARENT", "FIRST_PARENT_MISS", "ORIGINAL_DST",
                            "DIRECTX", "HIER_DIRECT/1.2.3.4", "direct", "", "TIMEOUT_"})
    EXPECT_FALSE(IsDirectHierarchyCode(other)) << other;
}

// Squid's common and combined lines, Apache's common lines, and odd ones.
const char* const kFixture =
    // combined, fetched directly, an escaped quote in the agent
    "192.168.1.5 - - [04/Jan/2008:10:20:30 +0000] \"GET http://www.example.com/a/b.html HTTP/1.1\" 200 1234 "
    "\"http://www.example.com/\" \"Mozilla/5.0 (X11; \\\"q\\\")\" TCP_MISS:HIER_DIRECT\n"
    // a cache hit and a parent fetch: not fetched directly
    "192.168.1.6 - alice [04/Jan/2008:03:20:31 -0700] \"GET http://www.example.com/img.png HTTP/1.1\" 200 2500 "
    "\"-\" \"curl/8.0\" TCP_HIT:HIER_NONE\n"
    "192.168.1.6 - - [04/Jan/2008:10:21:00 +0000] \"GET http://parent.example/p HTTP/1.0\" 200 70 \"-\" \"-\" "
    "TCP_MISS:FIRSTUP_PARENT\n"
    // IPv6 clients, a tunnel with "-" bytes, a CONNECT target
    "::1 - - [05/Jan/2008:10:20:30 +0000] \"CONNECT login.example.org:443 HTTP/1.1\" 200 - \"-\" \"-\" "
    "TCP_TUNNEL:HIER_DIRECT\n"
    "2001:db8::1 - user@domain.com [05/Jan/2008:16:05:00 +0530] \"GET http://v6.example:8080/x?q=1:2 HTTP/1.1\" "
    "304 0 \"-\" \"-\" TCP_REFRESH_MISS:HIER_DIRECT\n"
    // Squid's common: the tail without referer and agent; Squid 2 and timeouts
    "10.0.0.7 - - [06/Jan/2008:00:00:01 +0000] \"GET http://common.example/c.css HTTP/1.1\" 200 99 "
    "TCP_MISS:DIRECT\n"
    "10.0.0.7 - - [06/Jan/2008:00:00:02 +0000] \"GET http://common.example/d.css HTTP/1.1\" 200 98 "
    "TCP_MISS:TIMEOUT_HIER_DIRECT\n"
    "10.0.0.7 - - [06/Jan/2008:00:00:03 +0000] \"GET http://common.example/e.css HTTP/1.1\" 403 3 "
    "TCP_DENIED:HIER_NONE\n"
    // Apache's common and combined: no tail, so the line is a record
    "10.0.0.8 - - [07/Jan/2008:12:00:00 -0700] \"GET http://apache.example/x HTTP/1.0\" 200 77\n"
    "10.0.0.8 - frank [07/Jan/2008:12:00:01 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
    "\"http://www.example.com/start.html\" \"Mozilla/4.08\"\n"
    // a request without a protocol, a tab between fields, CR LF
    "10.0.0.9 - - [08/Jan/2008:08:00:00 +0000] \"GET http://old.example/\" 200 5\n"
    "10.0.0.9\t-\t-\t[08/Jan/2008:08:00:01 +0000]\t\"GET http://tab.example/t HTTP/1.1\"\t200\t6\r\n"
    // headers logged after the tail are passed over
    "10.0.0.9 - - [08/Jan/2008:08:00:02 +0000] \"GET http://mime.example/m HTTP/1.1\" 200 7 \"-\" \"-\" "
    "TCP_MISS:HIER_DIRECT [Host: mime.example] [HTTP/1.1 200 OK]\n"
    // unreadable: a bad date, no request, bad bytes, no date, blank, junk
    "10.0.0.1 - - [31/Feb/2008:10:20:30 +0000] \"GET http://bad.example/ HTTP/1.1\" 200 1 \"-\" \"-\" "
    "TCP_MISS:HIER_DIRECT\n"
    "10.0.0.1 - - [09/Jan/2008:10:20:30 +0000] \"-\" 408 0 \"-\" \"-\" NONE:HIER_NONE\n"
    "10.0.0.1 - - [09/Jan/2008:10:20:31 +0000] \"GET http://bytes.example/ HTTP/1.1\" 200 12k\n"
    "10.0.0.1 - - 09/Jan/2008:10:20:32 +0000 \"GET http://nodate.example/ HTTP/1.1\" 200 1\n"
    "\n"
    "#Fields: anything\n"
    // a native line in a combined log does not read
    "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/a - DIRECT/1.2.3.4 text/html\n";

std::string Awk(const std::string& path, bool all) {
  return Shell("LC_ALL=C awk -v all=" + std::string(all ? "1" : "0") + " -f '" QRLOG_LOGFORMATS_TEST_DIR
             "/combined_expect.awk' '" + path + "'");
}

// Line by line against the awk reading: verdicts, every field of every
// record, and the time as the local time of the awk seconds.
void CheckAgainstAwk(const std::string& path, bool all, LineCounts* counts = nullptr) {
  Read r = ReadWith(path, kFormatSquidCombined, all);
  std::vector<std::string> want = Lines(Awk(path, all));
  ASSERT_EQ(r.verdicts.size(), want.size());
  LineCounts expect;
  size_t record = 0;
  LocalTimeCache times;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + want[i]);
    const std::vector<std::string> f = Fields(want[i]);
    const LineVerdict v = f[0] == "A" ? lvAccepted : f[0] == "N" ? lvNotDirect : lvUnreadable;
    expect.Add(v);
    EXPECT_EQ(r.verdicts[i], v);
    if (v != lvAccepted || r.verdicts[i] != lvAccepted) continue;
    ASSERT_EQ(f.size(), 6u);
    ASSERT_LT(record, r.records.size());
    const UrlInfo& got = r.records[record++];
    EXPECT_EQ(got.site.Text(), f[1]);
    EXPECT_EQ(got.url.Text(), f[2]);
    EXPECT_EQ(got.host.Text(), f[3]);
    EXPECT_EQ(got.size, std::stoll(f[4]));
    TimeInfo local;
    times.FromTime(time_t(std::stoll(f[5])), local);
    EXPECT_EQ(TimeInfo::Compare(got.time, local, false), 0) << got.time.Format() << " / " << local.Format();
  }
  EXPECT_EQ(record, r.records.size());
  EXPECT_EQ(r.result.counts, expect) << FormatLineCounts(r.result.counts);
  if (counts) *counts = r.result.counts;
}

TEST(CombinedReaderTest, FixtureAgreesWithAnIndependentReading) {
  ScopedTz tz("Europe/Berlin");  // the times come out local
  TempFile file(kFixture, "access.log");
  LineCounts direct, every;
  {
    SCOPED_TRACE("direct fetches");
    CheckAgainstAwk(file.path(), false, &direct);
  }
  {
    SCOPED_TRACE("every request");
    CheckAgainstAwk(file.path(), true, &every);
  }
  // The fixture's own count, as its comments say.
  EXPECT_EQ(direct.read, 20);
  EXPECT_EQ(direct.accepted, 10);
  EXPECT_EQ(direct.notDirect, 3);
  EXPECT_EQ(direct.unreadable, 7);
  EXPECT_EQ(every.accepted, 13);
  EXPECT_EQ(every.notDirect, 0);
}

TEST(CombinedReaderTest, TheFieldsOfOddLines) {
  ScopedTz tz("UTC0");
  struct Row {
    const char* line;
    const char* site;
    const char* url;
    const char* host;
    int64_t size;
    TimeInfo time;
  } rows[] = {
      {"::1 - - [05/Jan/2008:10:20:30 +0000] \"CONNECT login.example.org:443 HTTP/1.1\" 200 - \"-\" \"-\" "
       "TCP_TUNNEL:HIER_DIRECT",
       "login.example.org", "", "::1", 0, Make(2008, 1, 5, 10, 20, 30)},
      {"2001:db8::1 - - [05/Jan/2008:16:05:00 +0530] \"GET http://v6.example:8080/x?q=1:2 HTTP/1.1\" 304 0",
       "http://v6.example:8080", "x?q=1", "2001:db8::1", 0, Make(2008, 1, 5, 10, 35, 0)},
      {"10.0.0.8 - - [07/Jan/2008:23:30:00 -0700] \"GET http://apache.example/x HTTP/1.0\" 200 77",
       "http://apache.example", "x", "10.0.0.8", 77, Make(2008, 1, 8, 6, 30, 0)},
      {"10.0.0.8 - frank [07/Jan/2008:12:00:01 +0000] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 \"-\" \"-\"", "",
       "apache_pb.gif", "10.0.0.8", 2326, Make(2008, 1, 7, 12, 0, 1)},
      {"10.0.0.9 - - [08/Jan/2008:08:00:00 +0000] \"GET http://old.example/\" 200 5", "http://old.example", "",
       "10.0.0.9", 5, Make(2008, 1, 8, 8, 0, 0)},
      {"10.0.0.9 - - [08/Jan/2008:08:00:00 +0000] \"GET http://big.example/iso HTTP/1.1\" 200 5368709120 \"-\" "
       "\"-\" TCP_MISS:HIER_DIRECT",
       "http://big.example", "iso", "10.0.0.9", 5368709120LL, Make(2008, 1, 8, 8, 0, 0)},
  };
  LocalTimeCache times;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    LineRecord out;
    TimeInfo lineTime;
    const std::string line = row.line;
    ASSERT_EQ(ParseCombinedPiece(line.data(), line.data() + line.size(), ReadOptions(), out, lineTime, times),
              lvAccepted);
    EXPECT_EQ(out.site, row.site);
    EXPECT_EQ(out.url, row.url);
    EXPECT_EQ(out.host, row.host);
    EXPECT_EQ(out.size, row.size);
    EXPECT_EQ(TimeInfo::Compare(out.time, row.time, false), 0) << out.time.Format();
  }
}

// Lines that are no record still carry their time when the date reads: the
// splitter files them by it.
TEST(CombinedReaderTest, AnUnreadableLineKeepsItsDateAndTheTimeRangeApplies) {
  ScopedTz tz("UTC0");
  LocalTimeCache times;
  LineRecord out;
  TimeInfo lineTime;
  const std::string noRequest = "10.0.0.1 - - [09/Jan/2008:10:20:30 +0000] \"-\" 408 0";
  EXPECT_EQ(ParseCombinedPiece(noRequest.data(), noRequest.data() + noRequest.size(), ReadOptions(), out, lineTime,
                               times),
            lvUnreadable);
  EXPECT_EQ(TimeInfo::Compare(lineTime, Make(2008, 1, 9, 10, 20, 30), false), 0);
  const std::string badDate = "10.0.0.1 - - [32/Jan/2008:10:20:30 +0000] \"GET http://x/ HTTP/1.1\" 200 1";
  EXPECT_EQ(ParseCombinedPiece(badDate.data(), badDate.data() + badDate.size(), ReadOptions(), out, lineTime, times),
            lvUnreadable);
  EXPECT_TRUE(lineTime.IsEmpty());

  ReadOptions range;
  range.from = Make(2008, 1, 9, 0, 0, 0);
  range.to = Make(2008, 1, 9, 23, 59, 59);
  const std::string before = "10.0.0.1 - - [08/Jan/2008:23:59:59 +0000] \"GET http://x/a HTTP/1.1\" 200 1";
  const std::string inside = "10.0.0.1 - - [09/Jan/2008:01:00:00 +0100] \"GET http://x/a HTTP/1.1\" 200 1";
  EXPECT_EQ(ParseCombinedPiece(before.data(), before.data() + before.size(), range, out, lineTime, times),
            lvOutOfRange);
  EXPECT_EQ(ParseCombinedPiece(inside.data(), inside.data() + inside.size(), range, out, lineTime, times),
            lvAccepted);
}

TEST(CombinedReaderTest, TheContentChoosesTheFormat) {
  const std::string combined =
      "10.0.0.1 - - [04/Jan/2008:10:20:30 +0000] \"GET http://x/ HTTP/1.1\" 200 1 \"-\" \"-\" TCP_MISS:HIER_DIRECT\n";
  const std::string common = "10.0.0.1 - - [04/Jan/2008:10:20:30 +0000] \"GET http://x/ HTTP/1.1\" 200 1\n";
  struct Row {
    const char* name;
    std::string text;
    int format;
  } rows[] = {
      {"combined", combined, kFormatSquidCombined},
      {"common", common, kFormatSquidCombined},
      {"IPv6 client", "::1 - - [04/Jan/2008:10:20:30 +0000] \"CONNECT x:443 HTTP/1.1\" 200 - TCP_TUNNEL:HIER_DIRECT\n",
       kFormatSquidCombined},
      {"after a header and a blank line", "#Software: proxy\n\n" + combined, kFormatSquidCombined},
      {"an odd request still has a client and a date",
       "10.0.0.1 - - [04/Jan/2008:10:20:30 +0000] \"-\" 408 0\n", kFormatSquidCombined},
      {"native", "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/a - DIRECT/1.2.3.4 -\n", kFormatSquid},
      {"browse", "\"http://srv/a\",10.0.0.5,5,\"Fri Jan 04 10:20:30 2008\"\n", kFormatKorvane},
      {"a bad date does not tell", "10.0.0.1 - - [32/Jan/2008:10:20:30 +0000] \"GET http://x/ HTTP/1.1\" 200 1\n",
       -1},
      {"nothing to tell", "nothing\n", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DetectFormatFromText(row.text), row.format);
  }
  // A combined log named like a native one, read without a format: the content decides.
  TempFile file(combined + common, "access.log");
  Read r = ReadWith(file.path());
  EXPECT_EQ(r.result.format, kFormatSquidCombined);
  EXPECT_EQ(r.result.counts.accepted, 2);
  EXPECT_EQ(NoRecordMessage("x.log", kFormatSquidCombined, LineCounts{3, 0, 1, 2, 0}),
            "No request in x.log was recognised: 0 of 3 lines read as a Squid common or combined access log");
}

// A line longer than a native piece still reads whole.
TEST(CombinedReaderTest, ALongAgentStaysInOneLine) {
  std::string agent(20000, 'a');
  std::string text = "10.0.0.1 - - [04/Jan/2008:10:20:30 +0000] \"GET http://x/y HTTP/1.1\" 200 1 \"-\" \"" + agent +
                     "\" TCP_HIT:HIER_NONE\n";
  text += text;
  TempFile file(text, "access.log");
  Read r = ReadWith(file.path(), kFormatSquidCombined);
  EXPECT_EQ(r.result.counts.read, 2);
  EXPECT_EQ(r.result.counts.notDirect, 2) << "the tail after the agent was read";
  const char* begin = text.data();
  EXPECT_EQ(NextLineEnd(kFormatSquidCombined, begin, begin + text.size()), begin + text.size() / 2);
  EXPECT_EQ(LineLimit(kFormatSquidCombined), size_t(kCombinedPieceSize));
}

// The generator's native log converted to combined with awk reads as the
// same records, line for line, in the native reader and in this one.
TEST(CombinedReaderTest, AGeneratedNativeLogConvertedToCombinedReadsTheSame) {
  if (!fs::exists(QRLOG_GEN_SQUID)) GTEST_SKIP() << "no generator";
  if (Shell("command -v python3").empty()) GTEST_SKIP() << "no python3";
  ScopedTz tz("Europe/Berlin");
  const std::string dir = (fs::temp_directory_path() / ("qrlog-combined-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  const std::string native = dir + "/access.log", combined = dir + "/access.combined.log";
  Shell("python3 '" QRLOG_GEN_SQUID "' --lines 10000 --seed 16 > '" + native + "'");
  // Zone -0700: the date in the line is seven hours behind UTC.
  const char* convert =
      "NF >= 10 && $1 ~ /^[0-9]+\\.[0-9]+$/ {"
      "  split($4, rs, \"/\"); split($9, hs, \"/\");"
      "  printf \"%s - %s [%s -0700] \\\"%s %s HTTP/1.1\\\" %s %s \\\"-\\\" \\\"Mozilla/5.0\\\" %s:%s\\n\","
      "    $3, $8, strftime(\"%d/%b/%Y:%H:%M:%S\", int($1) - 25200, 1), $6, $7, rs[2], $5, rs[1], hs[1]; next }"
      "{ print }";
  Shell("LC_ALL=C awk '" + std::string(convert) + "' '" + native + "' > '" + combined + "'");
  for (bool all : {true, false}) {
    SCOPED_TRACE(all ? "every request" : "direct fetches");
    Read a = ReadWith(native, -1, all);
    Read b = ReadWith(combined, -1, all);
    EXPECT_EQ(a.result.format, kFormatSquid);
    EXPECT_EQ(b.result.format, kFormatSquidCombined);
    ASSERT_EQ(a.result.counts.read, 10000);
    EXPECT_EQ(a.result.counts, b.result.counts) << FormatLineCounts(b.result.counts);
    ASSERT_EQ(a.records.size(), b.records.size());
    size_t differ = 0;
    for (size_t i = 0; i < a.records.size(); ++i) {
      const UrlInfo& x = a.records[i];
      const UrlInfo& y = b.records[i];
      if (std::strcmp(x.site.Text(), y.site.Text()) || std::strcmp(x.url.Text(), y.url.Text()) ||
          std::strcmp(x.host.Text(), y.host.Text()) || x.size != y.size ||
          TimeInfo::Compare(x.time, y.time, false) != 0) {
        if (++differ <= 3)
          ADD_FAILURE() << "record " << i << ": " << x.site.Text() << "/" << x.url.Text() << " " << x.host.Text()
                        << " " << x.size << " " << x.time.Format() << " vs " << y.site.Text() << "/"
                        << y.url.Text() << " " << y.host.Text() << " " << y.size << " " << y.time.Format();
      }
    }
    EXPECT_EQ(differ, 0u);
    if (all) {
      EXPECT_EQ(b.result.counts.accepted, 10000);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
