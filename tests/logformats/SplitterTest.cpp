#include "Splitter.h"
#include "SquidReader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../bench/LogGen.h"
#include "BrowseReader.h"
#include "LogReading.h"
#include "LogStream.h"
#include "ReaderHarness.h"

namespace fs = std::filesystem;

namespace {

UrlInfo Record(const char* site, const char* url, const char* host, int64_t size, const TimeInfo& t) {
  UrlInfo r;
  r.site = site;
  r.url = url;
  r.host = host;
  r.size = size;
  r.time = t;
  return r;
}

std::string Key(const TimeInfo& t, int period) {
  char buf[64];
  return FormatPeriodKey(buf, sizeof buf, t, period);
}

int CountLines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// A fresh folder, removed with its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qrlog-split-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(SplitKeysTest, PeriodKeysSliceTheMonthFromDayZero) {
  struct Row {
    int period;
    TimeInfo time;
    const char* key;
  } rows[] = {
      {1, Make(2008, 1, 4, 10, 20, 30), "Jan-04-2008"},
      {7, Make(2008, 1, 6), "Jan-01_06-2008"},
      {7, Make(2008, 1, 7), "Jan-07_13-2008"},
      {7, Make(2008, 1, 31), "Jan-28_34-2008"},
      {10, Make(2008, 1, 9), "Jan-01_09-2008"},
      {10, Make(2008, 1, 10), "Jan-10_19-2008"},
      {10, Make(2008, 1, 30), "Jan-30_39-2008"},
      {33, Make(2008, 2, 29), "Feb-2008"},
      {30, Make(2008, 12, 1), "Dec-2008"},
      {0, Make(2008, 12, 31), "Dec-31-2008"},  // anything below 2 is a day
      {33, Make(99, 7, 1), "Jul-0099"},
      // No month to name: never outside the table.
      {1, TimeInfo(), kUndatedKey},
      {7, TimeInfo(), kUndatedKey},
      {33, Make(2008, 13, 1), kUndatedKey},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.period) + " " + row.key);
    EXPECT_EQ(Key(row.time, row.period), row.key);
  }
  char name[100];
  EXPECT_STREQ(FormatSplitFileName(name, sizeof name, "Jan-04-2008", sfSquid), "access.Jan-04-2008.log");
  EXPECT_STREQ(FormatSplitFileName(name, sizeof name, "Jan-04-2008", sfBrowse), "browse-Jan-04-2008.txt");
  EXPECT_STREQ(FormatSplitFileName(name, sizeof name, "Jan-2008", 7), "access.Jan-2008.log");
}

TEST(SplitLinesTest, WritersProduceTheTwoLogFormats) {
  ScopedTz tz("UTC0");
  char line[4096];
  struct Row {
    UrlInfo record;
    const char* squid;
    const char* browse;
  } rows[] = {
      {Record("srv", "dir/a.html", "10.0.0.5", 1234, Make(2008, 1, 4, 10, 20, 30)),
       "1199442030.0 0 10.0.0.5 TCP_MISS/000 1234 GET srv/dir/a.html - DIRECT/- -\n",
       "\"srv/dir/a.html\",10.0.0.5,1234,\"Fri Jan 04 10:20:30 2008\"\n"},
      // The real weekday: 5 January 2008 was a Saturday.
      {Record("http://s", "", "h", 3221225472LL, Make(2008, 1, 5, 10, 20, 30)),
       "1199528430.0 0 h TCP_MISS/000 3221225472 GET http://s/ - DIRECT/- -\n",
       "\"s/\",h,3221225472,\"Sat Jan 05 10:20:30 2008\"\n"},  // the browse format has no scheme
      {Record("s", "u", "h", 1, Make(2024, 2, 29, 0, 0, 0)),
       "1709164800.0 0 h TCP_MISS/000 1 GET s/u - DIRECT/- -\n", "\"s/u\",h,1,\"Thu Feb 29 00:00:00 2024\"\n"},
      // The empty time is 0 seconds; a browse line can only show it as invalid.
      {Record("s", "u", "h", 1, TimeInfo()), "0.0 0 h TCP_MISS/000 1 GET s/u - DIRECT/- -\n",
       "\"s/u\",h,1,\"??? ??? 00 00:00:00    0\"\n"},
      // A negative size is written 0, never as a huge unsigned number.
      {Record("s", "u", "h", -1, Make(2008, 1, 4)), "1199404800.0 0 h TCP_MISS/000 0 GET s/u - DIRECT/- -\n",
       "\"s/u\",h,0,\"Fri Jan 04 00:00:00 2008\"\n"},
      // What would break the line is escaped: an empty host, blanks (Squid),
      // a quote in the URL and a comma in the host (browse). An empty field
      // between two commas reads back as the empty host.
      {Record("ftp://a b", "x y\"z", "", 5, Make(2008, 1, 4)),
       "1199404800.0 0 - TCP_MISS/000 5 GET ftp://a%20b/x%20y\"z - DIRECT/- -\n",
       "\"a b/x y%22z\",,5,\"Fri Jan 04 00:00:00 2008\"\n"},
      {Record("s", "/lead", "h 1,2", 5, Make(2008, 1, 4)),
       "1199404800.0 0 h%201,2 TCP_MISS/000 5 GET s/%2Flead - DIRECT/- -\n",
       "\"s//lead\",h 1%2C2,5,\"Fri Jan 04 00:00:00 2008\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.squid);
    int n = FormatSquidLine(line, sizeof line, row.record);
    EXPECT_EQ(std::string(line), row.squid);
    EXPECT_EQ(n, int(strlen(row.squid)));
    n = FormatBrowseLine(line, sizeof line, row.record);
    EXPECT_EQ(std::string(line), row.browse);
    EXPECT_EQ(n, int(strlen(row.browse)));
    EXPECT_EQ(SquidLineOf(row.record), row.squid);
    EXPECT_EQ(BrowseLineOf(row.record), row.browse);
  }
  // A URL longer than the buffer: cut there as snprintf cuts, whole in the text.
  const UrlInfo longUrl = Record("s", std::string(5000, 'u').c_str(), "h", 1, Make(2008, 1, 4));
  const std::string whole = "\"s/" + std::string(5000, 'u') + "\",h,1,\"Fri Jan 04 00:00:00 2008\"\n";
  EXPECT_EQ(BrowseLineOf(longUrl), whole);
  EXPECT_EQ(FormatBrowseLine(line, sizeof line, longUrl), int(whole.size()));
  EXPECT_EQ(std::string(line), whole.substr(0, sizeof line - 1));
}

TEST(SplitLinesTest, WeekdaysMatchTheCalendar) {
  // Every 13th day over three centuries, against the C library's own calendar.
  for (int64_t day = -25000; day < 60000; day += 13) {
    time_t t = time_t(day * 86400);
    struct tm tm;
    ASSERT_TRUE(gmtime_r(&t, &tm));
    ASSERT_EQ(WeekdayOf(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), tm.tm_wday) << day;
  }
  // Day numbers beyond the month run on into the next one, as mktime has it.
  EXPECT_EQ(WeekdayOf(2008, 1, 32), WeekdayOf(2008, 2, 1));
  EXPECT_EQ(WeekdayOf(2008, 3, 0), WeekdayOf(2008, 2, 29));
}

// Drives a splitter with records directly, the way a reader would.
struct SplitRun {
  std::vector<std::string> names;
  std::vector<bool> open;
  std::vector<bool> answers;  // what OnRecord answered, per record
  int64_t lost = 0;
};

SplitRun Split(LogSplitter& s, const std::vector<UrlInfo>& records) {
  SplitRun run;
  for (const UrlInfo& r : records) run.answers.push_back(s.OnRecord(r));
  s.Finish();
  for (int i = 0; i < s.FileCount(); ++i) {
    run.names.push_back(s.Files()[i]->name.c_str());
    run.open.push_back(s.Files()[i]->file != nullptr);
  }
  run.lost = s.LostRecords();
  return run;
}

TEST(LogSplitterTest, RecordsGoToTheFileOfTheirPeriodInOrderOfFirstUse) {
  ScopedTz tz("UTC0");
  TempDir dir;
  const std::vector<UrlInfo> records = {
      Record("a", "1", "h", 1, Make(2008, 2, 4)), Record("b", "2", "h", 2, Make(2008, 1, 4)),
      Record("c", "3", "h", 3, Make(2008, 2, 28)), Record("d", "4", "h", 4, Make(2007, 2, 4)),
      Record("e", "5", "h", 5, Make(2008, 1, 31))};
  struct Row {
    int period;
    int format;
    std::vector<std::string> names;
  } rows[] = {
      {spMonths, sfSquid, {"access.Feb-2008.log", "access.Jan-2008.log", "access.Feb-2007.log"}},
      {spDays,
       sfBrowse,
       {"browse-Feb-04-2008.txt", "browse-Jan-04-2008.txt", "browse-Feb-28-2008.txt", "browse-Feb-04-2007.txt",
        "browse-Jan-31-2008.txt"}},
      {spWeeks, sfSquid, {"access.Feb-01_06-2008.log", "access.Jan-01_06-2008.log", "access.Feb-28_34-2008.log",
                          "access.Feb-01_06-2007.log", "access.Jan-28_34-2008.log"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.names[0]);
    QuestionScript script;
    LogSplitter s;
    s.Start(row.period, dir.path().c_str(), row.format, nullptr);
    SplitRun run = Split(s, records);
    EXPECT_EQ(run.names, row.names);
    EXPECT_TRUE(script.asked().empty());
    EXPECT_EQ(run.lost, 0);
    EXPECT_EQ(std::string(s.Files()[0]->path.c_str()), dir / row.names[0]);
  }
  // Month files of the first row: each holds its own records only.
  EXPECT_EQ(Slurp(dir / "access.Feb-2008.log"),
            "1202083200.0 0 h TCP_MISS/000 1 GET a/1 - DIRECT/- -\n"
            "1204156800.0 0 h TCP_MISS/000 3 GET c/3 - DIRECT/- -\n");
  EXPECT_EQ(CountLines(Slurp(dir / "access.Jan-2008.log")), 2);
}

TEST(LogSplitterTest, FilesAreOnlyAppendedTo) {
  ScopedTz tz("UTC0");
  TempDir dir;
  { std::ofstream(dir / "access.Jan-2008.log") << "kept\n"; }
  const std::vector<UrlInfo> records = {Record("a", "1", "h", 1, Make(2008, 1, 4))};
  for (int pass = 0; pass < 2; ++pass) {
    LogSplitter s;
    s.Start(spMonths, dir.path().c_str(), sfSquid, nullptr);
    Split(s, records);
  }
  std::string text = Slurp(dir / "access.Jan-2008.log");
  EXPECT_EQ(text.rfind("kept\n", 0), 0u);
  EXPECT_EQ(CountLines(text), 3);
}

TEST(LogSplitterTest, OutputPathsJoinFolderAndNameWithOneSlash) {
  TempDir dir;
  const fs::path oldCwd = fs::current_path();
  fs::current_path(dir.path());
  struct Row {
    std::string dir;
    std::string path;
  } rows[] = {
      {dir.path(), dir / "access.Jan-2008.log"},
      {dir.path() + "/", dir / "access.Jan-2008.log"},
      {"", "access.Jan-2008.log"},
      {".", "./access.Jan-2008.log"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dir);
    LogSplitter s;
    s.Start(spMonths, row.dir.c_str(), sfSquid, nullptr);
    Split(s, {Record("a", "1", "h", 1, Make(2008, 1, 4))});
    ASSERT_EQ(s.FileCount(), 1);
    EXPECT_EQ(std::string(s.Files()[0]->path.c_str()), row.path);
    EXPECT_NE(s.Files()[0]->file, nullptr);
  }
  fs::current_path(oldCwd);
  EXPECT_EQ(CountLines(Slurp(dir / "access.Jan-2008.log")), 4);
}

std::string CreateQuestion(const std::string& path, const std::string& reason) {
  return "Can not create file \"" + path + "\"\nError: \"" + reason +
         "\"\n\nWhat you wana do?\n\nYES: Ignore current file\nNO: Ignore all create file errors\n"
         "CANCEL: Abort split procedure\n";
}

TEST(LogSplitterTest, CreateErrorsAreAskedOncePerFile) {
  TempDir dir;
  const std::string missing = dir / "missing";
  const std::vector<UrlInfo> records = {
      Record("a", "1", "h", 1, Make(2008, 1, 4)), Record("b", "2", "h", 2, Make(2008, 1, 5)),
      Record("c", "3", "h", 3, Make(2008, 2, 4)), Record("d", "4", "h", 4, Make(2008, 3, 4))};
  struct Row {
    const char* name;
    std::deque<int> answers;
    size_t questions;
    std::vector<bool> results;
    int64_t lost;
  } rows[] = {
      {"Yes: ignore each file", {qaYes, qaYes, qaYes}, 3, {true, true, true, true}, 4},
      {"No: ignore all create errors", {qaNo}, 1, {true, true, true, true}, 4},
      {"Cancel: abort", {qaCancel}, 1, {false}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QuestionScript script(row.answers);
    LogSplitter s;
    s.Start(spMonths, missing.c_str(), sfSquid, nullptr);
    std::vector<bool> results;
    for (const UrlInfo& r : records) {
      results.push_back(s.OnRecord(r));
      if (!results.back()) break;  // a reader stops at once
    }
    s.Finish();
    EXPECT_EQ(results, row.results);
    ASSERT_EQ(script.asked().size(), row.questions);
    EXPECT_EQ(script.asked()[0].text, CreateQuestion(missing + "/access.Jan-2008.log", strerror(ENOENT)));
    EXPECT_EQ(script.asked()[0].style & kBoxButtonMask, kBoxAskYesNoCancel & kBoxButtonMask);
    EXPECT_EQ(s.FileCount(), int(row.questions == 1 && !row.results[0] ? 1 : 3));
    EXPECT_EQ(s.Files()[0]->file, nullptr);
    EXPECT_EQ(s.LostRecords(), row.lost);
  }
  EXPECT_FALSE(fs::exists(missing));
}

TEST(LogSplitterTest, CancelStopsTheReaderAndWritesNothing) {
  TempDir dir;
  std::string log;
  for (int d = 1; d <= 5; ++d)
    log += "\"s/" + std::to_string(d) + "\",h,1,\"Fri Jan 0" + std::to_string(d) + " 10:20:30 2008\"\n";
  TempFile source(log, "browse.txt");
  QuestionScript script({qaCancel});
  LogSplitter s;
  s.Start(spDays, (dir / "missing").c_str(), sfSquid, source.path().c_str());
  ZOperation op;
  PRPeriod period(700);
  int handed = 0;
  ReadBrowseLog(nullptr, op, period, source.path().c_str(), [&](const UrlInfo& r) {
    ++handed;
    return s.OnRecord(r);
  });
  s.Finish();
  EXPECT_EQ(handed, 1);
  EXPECT_EQ(script.asked().size(), 1u);
  EXPECT_EQ(s.FileCount(), 1);  // the split command still counts the file that failed
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogSplitterTest, NeverAppendsToTheFileBeingRead) {
  ScopedTz tz("UTC0");
  const char* reason = "The output file is the source file being split";
  struct Row {
    const char* name;
    const char* link;  // how the output name reaches the source
  } rows[] = {{"the source itself", "same"}, {"a hard link", "hard"}, {"a symbolic link", "soft"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::string source = dir / "source.log";
    std::string log;
    for (int i = 0; i < 3; ++i) log += std::to_string(1199442030 + i) + ".0 0 h TCP_MISS/000 9 GET s/u - DIRECT/- -\n";
    log += "1202083200.0 0 h TCP_MISS/000 9 GET s/feb - DIRECT/- -\n";
    std::string output = dir / "access.Jan-2008.log";
    if (!strcmp(row.link, "same")) source = output;
    { std::ofstream(source) << log; }
    if (!strcmp(row.link, "hard")) fs::create_hard_link(source, output);
    if (!strcmp(row.link, "soft")) fs::create_symlink(source, output);

    QuestionScript script({qaYes});
    LogSplitter s;
    s.Start(spMonths, dir.path().c_str(), sfSquid, source.c_str());
    ReaderRun run = RunReader(ReadSquidLog, source);
    for (const UrlInfo& r : run.records) EXPECT_TRUE(s.OnRecord(r));
    s.Finish();
    EXPECT_EQ(Slurp(source), log);
    ASSERT_EQ(script.asked().size(), 1u);
    EXPECT_EQ(script.asked()[0].text, CreateQuestion(output, reason));
    EXPECT_EQ(s.LostRecords(), 3);
    EXPECT_EQ(CountLines(Slurp(dir / "access.Feb-2008.log")), 1);
  }
}

TEST(LogSplitterTest, NamesTheSystemRefusesAreReportedNotCut) {
  QuestionScript script({qaYes});
  std::string dir(300, 'd');
  LogSplitter s;
  s.Start(spMonths, dir.c_str(), sfSquid, nullptr);
  EXPECT_TRUE(s.OnRecord(Record("a", "1", "h", 1, Make(2008, 1, 4))));
  ASSERT_EQ(script.asked().size(), 1u);
  EXPECT_NE(script.asked()[0].text.find(strerror(ENAMETOOLONG)), std::string::npos);
  EXPECT_EQ(s.LostRecords(), 1);
}

std::string WriteQuestion(const std::string& path, const std::string& reason) {
  return "Can not write file \"" + path + "\"\nError: \"" + reason +
         "\"\n\nWhat you wana do?\n\nYES: Ignore current file\nNO: Ignore all file errors\n"
         "CANCEL: Abort split procedure\n";
}

// A disk that is full for one of the files.
TEST(LogSplitterTest, WriteErrorsAreReportedOncePerFileAndCounted) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScopedTz tz("UTC0");
  struct Row {
    const char* name;
    int janRecords;  // few are held back until Finish, many are written on the way
    std::deque<int> answers;
    bool cancelled;
  } rows[] = {
      {"found when finishing", 10, {qaYes}, false},
      {"found on the way, Yes", 2000, {qaYes}, false},
      {"found on the way, Cancel", 2000, {qaCancel}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    fs::create_symlink("/dev/full", dir / "access.Jan-2008.log");
    std::vector<UrlInfo> records;
    for (int i = 0; i < row.janRecords; ++i) {
      records.push_back(Record("jan.example", "a/long/enough/path/to/fill/blocks", "10.0.0.1", 100 + i,
                               Make(2008, 1, 1 + i % 28, 10)));
      if (i % 100 == 0) records.push_back(Record("feb", "x", "h", 1, Make(2008, 2, 1)));
    }
    QuestionScript script(row.answers);
    LogSplitter s;
    s.Start(spMonths, dir.path().c_str(), sfSquid, nullptr);
    int handed = 0;
    for (const UrlInfo& r : records) {
      ++handed;
      if (!s.OnRecord(r)) break;
    }
    s.Finish();
    ASSERT_EQ(script.asked().size(), 1u);
    EXPECT_EQ(script.asked()[0].text, WriteQuestion(dir / "access.Jan-2008.log", strerror(ENOSPC)));
    EXPECT_EQ(handed < int(records.size()), row.cancelled);
    int febWritten = CountLines(Slurp(dir / "access.Feb-2008.log"));
    EXPECT_EQ(s.LostRecords(), handed - febWritten);  // every January record handed over is lost
    EXPECT_EQ(s.Files()[0]->file, nullptr);
  }
}

// A write that stops half-way through a line: the file keeps whole lines
// only, and exactly the lines it lacks are counted.
TEST(LogSplitterTest, PartialWritesLeaveWholeLinesAndAnExactCount) {
  ScopedTz tz("UTC0");
  TempDir dir;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  QuestionScript script({qaYes});
  LogSplitter s;
  s.Start(spMonths, dir.path().c_str(), sfSquid, nullptr);
  struct rlimit small = old;
  small.rlim_cur = 10007;  // not a multiple of the line length
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int total = 3000;
  for (int i = 0; i < total; ++i)
    s.OnRecord(Record("site.example", "some/path.html", "10.1.2.3", 1000 + i, Make(2008, 1, 4, 10)));
  s.Finish();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  std::string text = Slurp(dir / "access.Jan-2008.log");
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 10007u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(CountLines(text) + s.LostRecords(), total);
  EXPECT_EQ(script.asked().size(), 1u);
  // The lines that made it are the first ones, whole and in order.
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i)
    ASSERT_NE(line.find(" " + std::to_string(1000 + i) + " GET "), std::string::npos) << line;
}

// ---- Round trip: generated logs, split and read back. ----

std::string Show(const UrlInfo& r) {
  char t[40];
  snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", r.time.year, r.time.month, r.time.day, r.time.hour,
           r.time.minute, r.time.second);
  return std::string(r.site.Text()) + "|" + r.url.Text() + "|" + r.host.Text() + "|" + std::to_string(r.size) + "|" +
         t;
}

// What a record becomes when written as a browse line and read back: a site
// with a scheme loses it (and a port), and what the browse reader drops is gone.
bool AfterBrowseLine(UrlInfo& r) {
  std::string site = r.site.Text();
  for (const char* scheme : {"http://", "ftp://"})
    if (site.rfind(scheme, 0) == 0) site.erase(0, strlen(scheme));
  site = site.substr(0, site.find(':'));
  r.site = site.c_str();
  return !site.empty() && r.url.Length() > 0 && r.size != 0 && strcmp(r.host.Text(), "0.0.0.0") != 0;
}

class SplitRoundTripTest : public ::testing::TestWithParam<loggen::Format> {};

TEST_P(SplitRoundTripTest, EveryPeriodAndFormatReadsBackTheSameRecords) {
  ScopedTz tz("UTC0");
  TempDir work;
  loggen::Options o;
  o.format = GetParam();
  o.lines = 4000;
  o.seed = 7;
  o.days = 75;  // crosses month ends, so weeks and decades meet every slice
  const bool browseSource = o.format == loggen::Format::fmtBrowse;
  const std::string source = work / (browseSource ? "browse-source.txt" : "access-source.log");
  {
    FILE* f = fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    loggen::Generator(o).Write(f);
    fclose(f);
  }
  const LogReader sourceReader = browseSource ? ReadBrowseLog : ReadSquidLog;
  const std::vector<UrlInfo> original = RunReader(sourceReader, source).records;
  ASSERT_GT(original.size(), 2000u);

  for (int format : {sfSquid, sfBrowse}) {
    // What must come back, as a sorted list.
    std::vector<std::string> want;
    for (UrlInfo r : original)
      if (format == sfSquid || AfterBrowseLine(r)) want.push_back(Show(r));
    std::sort(want.begin(), want.end());

    for (int period : {spDays, spWeeks, spDecades, spMonths}) {
      SCOPED_TRACE("format " + std::to_string(format) + " period " + std::to_string(period));
      const std::string out = work / ("out-" + std::to_string(format) + "-" + std::to_string(period));
      fs::create_directory(out);
      QuestionScript script;
      LogSplitter s;
      s.Start(period, out.c_str(), format, source.c_str());
      ZOperation op;
      PRPeriod pace(700);
      sourceReader(nullptr, op, pace, source.c_str(), s.Callback());
      s.Finish();
      EXPECT_TRUE(script.asked().empty());
      EXPECT_EQ(s.LostRecords(), 0);

      std::set<std::string> keys;
      for (const UrlInfo& r : original) keys.insert(Key(r.time, period));
      EXPECT_EQ(size_t(s.FileCount()), keys.size());

      std::vector<std::string> got;
      for (int i = 0; i < s.FileCount(); ++i) {
        const FileInfo& file = *s.Files()[i];
        fflush(file.file);
        std::vector<UrlInfo> back =
            RunReader(format == sfBrowse ? ReadBrowseLog : ReadSquidLog, file.path.c_str()).records;
        for (const UrlInfo& r : back) {
          char name[300];
          ASSERT_STREQ(FormatSplitFileName(name, sizeof name, Key(r.time, period).c_str(), format), file.name.c_str());
          got.push_back(Show(r));
        }
      }
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SplitRoundTripTest,
                         ::testing::Values(loggen::Format::fmtSquid, loggen::Format::fmtBrowse),
                         [](const ::testing::TestParamInfo<loggen::Format>& info) {
                           return info.param == loggen::Format::fmtSquid ? std::string("Squid")
                                                                         : std::string("Browse");
                         });

}  // namespace

// ---- Lines as the reader meets them: verbatim splits and conversions. ----

namespace {

struct LineSplit {
  ReadResult read;
  int64_t written = 0, lost = 0, notConverted = 0, unfit = 0, tooLong = 0;
  int files = 0, filesWritten = 0;
  bool verbatim = false;
};

// The split as the split command runs it: the reader's lines into the splitter.
LineSplit SplitLines(const std::string& source, const std::string& out, int period, int format,
                     ReadOptions options = ReadOptions()) {
  LineSplit r;
  LogSplitter s;
  ZOperation op;
  PRPeriod pace(700);
  ReadRequest request;
  request.path = source.c_str();
  request.options = options;
  std::string error;
  auto stream = LogStream::Open(source.c_str(), error);
  EXPECT_TRUE(stream) << error;
  if (!stream) return r;
  int sourceFormat = DetectLogFormat(*stream, source.c_str());
  request.format = sourceFormat;
  s.Start(period, out.c_str(), format, source.c_str(), sourceFormat);
  request.onLine = s.LineHandler();
  r.read = ReadLog(nullptr, op, pace, request, stream.get());
  s.Finish();
  r.written = s.Written();
  r.lost = s.LostRecords();
  r.notConverted = s.NotConverted();
  r.unfit = s.Unfit();
  r.tooLong = s.TooLong();
  r.files = s.FileCount();
  r.filesWritten = s.FilesWritten();
  r.verbatim = s.Verbatim();
  return r;
}

std::vector<std::string> SortedLines(std::string text) {
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl + 1 - at));
    at = nl + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string AllFiles(const std::string& dir, int* count = nullptr) {
  std::vector<fs::path> paths;
  for (auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const auto& p : paths) text += Slurp(p.string());
  if (count) *count = int(paths.size());
  return text;
}

// The lines of text at the indexes, joined, their line ends kept.
std::string Lines(const std::string& text, std::initializer_list<int> indexes) {
  std::vector<std::string> all;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    all.push_back(text.substr(at, end - at));
    at = end;
  }
  std::string out;
  for (int i : indexes) out += all[size_t(i)];
  return out;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<UrlInfo> ReadRecords(const std::string& path) {
  std::vector<UrlInfo> records;
  ZOperation op;
  PRPeriod pace(700);
  ReadRequest request;
  request.path = path.c_str();
  request.onRecord = [&](const UrlInfo& r) {
    records.push_back(r);
    return true;
  };
  ReadLog(nullptr, op, pace, request);
  return records;
}

}  // namespace

// Split in its own format, a log loses nothing: the period files together
// hold exactly the source's lines, whatever their hierarchy.
TEST(LineSplitTest, EveryRealLogSplitByDaysHoldsEveryLineOfTheSource) {
  ScopedTz tz("Europe/Berlin");
  int checked = 0;
  for (const auto& [path, format] : RealLogs()) {
    if (!fs::exists(path)) continue;
    SCOPED_TRACE(path);
    TempDir out;
    const int outFormat = format == kFormatKorvane ? sfBrowse : sfSquid;
    LineSplit r = SplitLines(path, out.path(), spDays, outFormat);
    EXPECT_TRUE(r.verbatim);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(r.notConverted, 0);
    EXPECT_EQ(r.written, r.read.counts.read);
    int files = 0;
    const std::vector<std::string> got = SortedLines(AllFiles(out.path(), &files));
    EXPECT_EQ(files, r.filesWritten);
    EXPECT_EQ(r.files, r.filesWritten);
    EXPECT_TRUE(got == SortedLines(Slurp(path))) << got.size();
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// What a Squid record is in a browse line: no scheme, no port.
UrlInfo AsBrowse(UrlInfo r) {
  std::string site = r.site.Text();
  size_t scheme = site.find("://");
  if (scheme != std::string::npos) site.erase(0, scheme + 3);
  r.site = site.substr(0, site.find(':')).c_str();
  return r;
}

// Converting keeps every record the target format can hold, both ways, and
// counts every other line.
TEST(LineSplitTest, EveryRecordOfEveryRealLogConvertsBothWays) {
  ScopedTz tz("UTC0");
  int checked = 0;
  for (const auto& [path, format] : RealLogs()) {
    if (!fs::exists(path) || format != kFormatSquid) continue;
    for (bool all : {false, true}) {
      SCOPED_TRACE(path + (all ? " every request" : ""));
      ReadOptions options;
      options.allRequests = all;
      std::vector<UrlInfo> source;
      {
        ZOperation op;
        PRPeriod pace(700);
        ReadRequest request;
        request.path = path.c_str();
        request.options = options;
        request.onRecord = [&](const UrlInfo& r) {
          source.push_back(r);
          return true;
        };
        ReadLog(nullptr, op, pace, request);
      }
      // Independently of the writer: what a browse line can hold.
      std::vector<std::string> wantBrowse;
      for (const UrlInfo& r : source) {
        UrlInfo b = AsBrowse(r);
        if (b.site.Length() > 0 && strcmp(b.site.Text(), "*") != 0 && b.url.Length() > 0 && r.size > 0 &&
            strcmp(r.host.Text(), "0.0.0.0") != 0 && !r.time.IsEmpty())
          wantBrowse.push_back(Show(b));
      }
      std::sort(wantBrowse.begin(), wantBrowse.end());

      TempDir browse, squid;
      LineSplit toBrowse = SplitLines(path, browse.path(), spMonths, sfBrowse, options);
      EXPECT_FALSE(toBrowse.verbatim);
      EXPECT_EQ(toBrowse.lost, 0);
      EXPECT_EQ(toBrowse.written + toBrowse.notConverted, toBrowse.read.counts.read);
      EXPECT_EQ(toBrowse.written, int64_t(wantBrowse.size()));
      std::vector<std::string> gotBrowse;
      std::vector<UrlInfo> browseRecords;
      for (auto& e : fs::directory_iterator(browse.path()))
        for (const UrlInfo& r : ReadRecords(e.path().string())) {
          gotBrowse.push_back(Show(r));
          browseRecords.push_back(r);
        }
      std::sort(gotBrowse.begin(), gotBrowse.end());
      EXPECT_TRUE(gotBrowse == wantBrowse) << gotBrowse.size() << " of " << wantBrowse.size();

      // And back: every browse record is a Squid line that reads back the same.
      std::vector<std::string> wantSquid;
      for (const UrlInfo& r : browseRecords) wantSquid.push_back(Show(r));
      std::sort(wantSquid.begin(), wantSquid.end());
      for (auto& e : fs::directory_iterator(browse.path())) {
        LineSplit back = SplitLines(e.path().string(), squid.path(), spMonths, sfSquid);
        EXPECT_EQ(back.lost, 0);
        EXPECT_EQ(back.notConverted, 0);
      }
      std::vector<std::string> gotSquid;
      for (auto& e : fs::directory_iterator(squid.path()))
        for (const UrlInfo& r : ReadRecords(e.path().string())) gotSquid.push_back(Show(r));
      std::sort(gotSquid.begin(), gotSquid.end());
      EXPECT_TRUE(gotSquid == wantSquid);
      ++checked;
    }
  }
  EXPECT_GE(checked, 2);
}

TEST(LineSplitTest, UndatedLinesGetTheirOwnFileLongLinesStayWholeAndLongerOnesAreCounted) {
  ScopedTz tz("UTC0");
  const std::string longLine = "1199442030.000 5 h TCP_MISS/200 10 GET http://s/" + std::string(12000, 'x') +
                               " - DIRECT/1.2.3.4 -\n";
  // Longer than any record: not held, not copied, counted.
  const std::string tooLong = "1199442030.000 5 h TCP_MISS/200 10 GET http://s/" +
                              std::string(size_t(kSquidPieceSize) + 5000, 'y') + " - DIRECT/1.2.3.4 -\n";
  const std::string text = "1199442030.000 5 h TCP_HIT/200 10 GET http://s/a - NONE/- -\n"
                           "not a squid line\n"
                           "0.000 5 h TCP_MISS/200 10 GET http://s/b - DIRECT/1.2.3.4 -\n" +
                           longLine + tooLong + "1199528430.000 5 h TCP_MISS/200 10 GET http://s/c - DIRECT/1.2.3.4 -";
  TempFile source(text, "access.log");
  TempDir out;
  LineSplit r = SplitLines(source.path(), out.path(), spDays, sfSquid);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.tooLong, 1);
  EXPECT_EQ(Entries(out.path()), (std::vector<std::string>{"access.Jan-04-2008.log", "access.Jan-05-2008.log",
                                                           "access.undated.log"}));
  EXPECT_EQ(Slurp(out / "access.undated.log"),
            "not a squid line\n0.000 5 h TCP_MISS/200 10 GET http://s/b - DIRECT/1.2.3.4 -\n");
  EXPECT_EQ(Slurp(out / "access.Jan-04-2008.log"),
            "1199442030.000 5 h TCP_HIT/200 10 GET http://s/a - NONE/- -\n" + longLine);
  // The last line had no line end: it gets one, so appending stays line by line.
  EXPECT_EQ(Slurp(out / "access.Jan-05-2008.log"),
            "1199528430.000 5 h TCP_MISS/200 10 GET http://s/c - DIRECT/1.2.3.4 -\n");
  EXPECT_EQ(r.written, 5);
  EXPECT_EQ(r.read.counts.read, 7);  // the over-long line in its two pieces

  // Converted, only records are written (the pieces of the over-long line
  // are none, the record of time 0 the browse format cannot hold); the rest
  // is counted.
  TempDir converted;
  LineSplit c = SplitLines(source.path(), converted.path(), spDays, sfBrowse);
  EXPECT_EQ(c.read.counts.read, 7);
  EXPECT_EQ(c.notConverted, 5);
  EXPECT_EQ(c.unfit, 1);
  EXPECT_EQ(c.tooLong, 0);
  EXPECT_EQ(c.written, 2);
}

// A browse line longer than any record is not copied; the lines around it are.
TEST(LineSplitTest, ABrowseLineLongerThanTheLimitIsCountedNotHeld) {
  ScopedTz tz("UTC0");
  const std::string first = "\"http://a.example/x.html\",10.0.0.9,5,\"Fri Jan 04 10:20:30 2008\"\n";
  const std::string longLine = "\"http://b.example/" + std::string(size_t(kBrowseLineLimit) + 1000, 'y') +
                               "\",10.0.0.9,5,\"Fri Jan 04 10:20:31 2008\"\n";
  const std::string last = "\"http://c.example/z.html\",10.0.0.9,7,\"Sat Jan 05 11:00:00 2008\"\n";
  TempFile source(first + longLine + last, "browse.txt");
  TempDir out;
  LineSplit r = SplitLines(source.path(), out.path(), spDays, sfBrowse);
  ASSERT_TRUE(r.verbatim);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.tooLong, 1);
  EXPECT_EQ(r.written, 2);
  EXPECT_EQ(AllFiles(out.path()), first + last);
}

// A Squid combined log split for the Squid output: its own lines, verbatim,
// in access.<key>.log files (Squid names such logs access.log too); lines
// without a readable date in the undated file. Converted to the browse
// format, its records are written and the rest is counted.
TEST(LineSplitTest, ACombinedLogSplitsVerbatimIntoAccessFilesAndConvertsToBrowse) {
  ScopedTz tz("UTC0");
  const std::string text =
      "10.0.0.1 - - [04/Jan/2008:23:59:59 +0000] \"GET http://a.example/x HTTP/1.1\" 200 10 \"-\" \"-\" "
      "TCP_MISS:HIER_DIRECT\n"
      "10.0.0.2 - - [05/Jan/2008:01:00:00 +0200] \"GET http://a.example/y HTTP/1.1\" 200 20 \"-\" \"-\" "
      "TCP_HIT:HIER_NONE\n"
      "10.0.0.3 - - [31/Feb/2008:00:00:00 +0000] \"GET http://a.example/z HTTP/1.1\" 200 30\n"
      "10.0.0.4 - - [05/Jan/2008:08:00:00 +0000] \"-\" 408 0\n"
      "10.0.0.5 - - [05/Jan/2008:09:00:00 +0000] \"GET http://b.example/w HTTP/1.1\" 200 - TCP_MISS:HIER_DIRECT\n"
      "10.0.0.6 - - [06/Jan/2008:09:00:00 -0700] \"GET http://c.example/v HTTP/1.0\" 200 40\n";
  TempFile source(text, "access.log");
  TempDir out;
  LineSplit r = SplitLines(source.path(), out.path(), spDays, sfSquid);
  EXPECT_EQ(r.read.format, kFormatSquidCombined);
  EXPECT_TRUE(r.verbatim);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.notConverted, 0);
  EXPECT_EQ(r.written, 6);
  EXPECT_EQ(Entries(out.path()), (std::vector<std::string>{"access.Jan-04-2008.log", "access.Jan-05-2008.log",
                                                           "access.Jan-06-2008.log", "access.undated.log"}));
  // By the UTC day of each line (the test runs in UTC): 01:00 +0200 is the 4th.
  EXPECT_EQ(Slurp(out / "access.Jan-04-2008.log"), Lines(text, {0, 1}));
  EXPECT_EQ(Slurp(out / "access.Jan-05-2008.log"), Lines(text, {3, 4}));
  EXPECT_EQ(Slurp(out / "access.Jan-06-2008.log"), Lines(text, {5}));
  EXPECT_EQ(Slurp(out / "access.undated.log"), Lines(text, {2}));
  EXPECT_TRUE(SortedLines(AllFiles(out.path())) == SortedLines(text));
  // The split files read back in their own format, with the source's counts.
  LineCounts back;
  for (auto& e : fs::directory_iterator(out.path())) {
    ZOperation op;
    PRPeriod pace(700);
    ReadRequest request;
    const std::string path = e.path().string();
    request.path = path.c_str();
    ReadResult read = ReadLog(nullptr, op, pace, request);
    if (read.counts.accepted) {
      EXPECT_EQ(read.format, kFormatSquidCombined) << path;
    }
    back += read.counts;
  }
  EXPECT_EQ(back, r.read.counts);

  TempDir browse;
  LineSplit c = SplitLines(source.path(), browse.path(), spDays, sfBrowse);
  EXPECT_FALSE(c.verbatim);
  EXPECT_EQ(c.lost, 0);
  // Three records; the "-" size of b.example is 0, which a browse line cannot hold.
  EXPECT_EQ(c.written, 2);
  EXPECT_EQ(c.notConverted, 4);
  EXPECT_EQ(Entries(browse.path()), (std::vector<std::string>{"browse-Jan-04-2008.txt", "browse-Jan-06-2008.txt"}));
  EXPECT_EQ(Slurp(browse / "browse-Jan-04-2008.txt"), "\"a.example/x\",10.0.0.1,10,\"Fri Jan 04 23:59:59 2008\"\n");
  EXPECT_EQ(Slurp(browse / "browse-Jan-06-2008.txt"), "\"c.example/v\",10.0.0.6,40,\"Sun Jan 06 16:00:00 2008\"\n");
  EXPECT_EQ(WriterOfFormat(kFormatSquidCombined), sfSquid);
  EXPECT_EQ(WriterOfFormat(kFormatSquid), sfSquid);
  EXPECT_EQ(WriterOfFormat(kFormatKorvane), sfBrowse);
}

// With few files allowed open, the least recently used is closed and reopened
// for appending: every line of 1,500 days arrives, in its file.
TEST(LineSplitTest, MorePeriodsThanOpenFiles) {
  ScopedTz tz("UTC0");
  std::string text;
  int lines = 0;
  for (int round = 0; round < 3; ++round)  // each day's file is needed three times over
    for (int day = 0; day < 1500; ++day, ++lines)
      text += std::to_string(1199145600 + int64_t(day) * 86400 + round * 60) +
              ".000 5 10.0.0.1 TCP_MISS/200 10 GET http://s/" + std::to_string(round) + " - DIRECT/1.2.3.4 -\n";
  TempFile source(text, "access.log");
  TempDir out;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit few = old;
  few.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  LineSplit r = SplitLines(source.path(), out.path(), spDays, sfSquid);
  int fds = OpenFdCount();
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_LT(fds, 64);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.written, lines);
  EXPECT_EQ(r.filesWritten, 1500);
  int files = 0;
  EXPECT_TRUE(SortedLines(AllFiles(out.path(), &files)) == SortedLines(text));
  EXPECT_EQ(files, 1500);
  EXPECT_EQ(Slurp(out / "access.Jan-01-2008.log"),
            "1199145600.000 5 10.0.0.1 TCP_MISS/200 10 GET http://s/0 - DIRECT/1.2.3.4 -\n"
            "1199145660.000 5 10.0.0.1 TCP_MISS/200 10 GET http://s/1 - DIRECT/1.2.3.4 -\n"
            "1199145720.000 5 10.0.0.1 TCP_MISS/200 10 GET http://s/2 - DIRECT/1.2.3.4 -\n");

  // Even a limit below the splitter's share: it learns from the failed opens.
  LogSplitter s;
  s.SetMaxOpenFiles(1000);
  few.rlim_cur = 40;
  TempDir out2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  s.Start(spDays, out2.path().c_str(), sfSquid, nullptr);
  for (int day = 0; day < 200; ++day) s.OnRecord(Record("s", "x", "h", 1, Make(2008, 1 + day / 28, 1 + day % 28)));
  s.Finish();
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(s.LostRecords(), 0);
  EXPECT_EQ(s.FilesWritten(), 200);
}

// What is done is on disk: a period's file when the split moves past it,
// and everything held at least once a second.
TEST(LineSplitTest, FinishedPeriodsAreOnDiskBeforeTheEnd) {
  ScopedTz tz("UTC0");
  TempDir out;
  LogSplitter s;
  s.Start(spDays, out.path().c_str(), sfSquid, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.OnRecord(Record("s", "x", "h", 1 + i, Make(2008, 1, 4, 10, i))));
  EXPECT_EQ(Slurp(out / "access.Jan-04-2008.log"), "");  // still held back
  ASSERT_TRUE(s.OnRecord(Record("s", "y", "h", 9, Make(2008, 1, 5, 10))));
  EXPECT_EQ(CountLines(Slurp(out / "access.Jan-04-2008.log")), 3);
  EXPECT_EQ(s.Written(), 3);
  EXPECT_EQ(s.LastTimeWritten().minute, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(s.OnRecord(Record("s", "z", "h", 9, Make(2008, 1, 5, 11))));
  EXPECT_EQ(CountLines(Slurp(out / "access.Jan-05-2008.log")), 1);  // the line from a second ago
  s.Finish();
  EXPECT_EQ(CountLines(Slurp(out / "access.Jan-05-2008.log")), 2);
  EXPECT_EQ(s.Written(), 5);
}

TEST(LineSplitTest, WhatEachFormatCanHold) {
  struct Row {
    UrlInfo record;
    bool squid, browse;
  } rows[] = {
      {Record("http://s", "x", "h", 1, Make(2008, 1, 4)), true, true},
      {Record("http://s", "x", "h", 1, TimeInfo()), false, false},  // undated
      {Record("s", "", "h", 1, Make(2008, 1, 4)), true, false},     // a CONNECT: no path
      {Record("s", "x", "h", 0, Make(2008, 1, 4)), true, false},    // size 0
      {Record("s", "x", "h", -3, Make(2008, 1, 4)), true, false},
      {Record("*", "x", "h", 1, Make(2008, 1, 4)), true, false},
      {Record("", "x", "h", 1, Make(2008, 1, 4)), true, false},
      {Record("s", "x", "0.0.0.0", 1, Make(2008, 1, 4)), true, false},
      {Record("https://http", "x", "h", 1, Make(2008, 1, 4)), true, false},  // reads as a scheme
      {Record("ftp:21", "x", "h", 1, Make(2008, 1, 4)), true, false},
      {Record("httpbin.org", "x", "h", 1, Make(2008, 1, 4)), true, true},
      {Record("https://s:8080", "x", "", 1, Make(2008, 1, 4)), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.record));
    EXPECT_EQ(RecordFitsFormat(row.record, sfSquid), row.squid);
    EXPECT_EQ(RecordFitsFormat(row.record, sfBrowse), row.browse);
  }
}

// No limit of 260 characters anywhere, and ".." as the system resolves it.
TEST(LineSplitTest, LongPathsAndDotDotAsTheSystemHasThem) {
  ScopedTz tz("UTC0");
  TempDir base;
  std::string dir = base.path();
  while (dir.size() < 600) {
    dir += "/" + std::string(60, 'd');
    ASSERT_TRUE(fs::create_directory(dir));
  }
  const std::string browse = dir + "/browse-long.txt";
  std::ofstream(browse, std::ios::binary) << "\"srv/x\",10.0.0.1,5,\"Fri Jan 04 10:20:30 2008\"\n";
  ASSERT_EQ(ReadRecords(browse).size(), 1u);
  LineSplit r = SplitLines(browse, dir, spMonths, sfSquid);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.written, 1);
  EXPECT_TRUE(fs::exists(dir + "/access.Jan-2008.log"));

  // link/../x.log is the x.log beside the link's target, not beside the link.
  fs::create_directories(base / "real/sub");
  ASSERT_EQ(symlink((base / "real/sub").c_str(), (base / "link").c_str()), 0);
  std::ofstream(base / "real/x.log") << "1199442030.000 5 h TCP_MISS/200 10 GET http://real/x - DIRECT/1.2.3.4 -\n";
  std::ofstream(base / "x.log") << "1199442030.000 5 h TCP_MISS/200 10 GET http://text/x - DIRECT/1.2.3.4 -\n";
  std::vector<UrlInfo> got = ReadRecords(base / "link/../x.log");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].site.Text(), "http://real");
}

// An output closed to bound the open files is opened again later: a link
// planted in its place meanwhile is never written through (its lines are
// counted lost and the file is reported), while a link the user had there at
// the start is followed every time.
TEST(LogSplitterTest, AReopenedOutputNeverGoesThroughALinkPlantedMeanwhile) {
  ScopedTz tz("UTC0");
  TempDir dir, elsewhere;
  const std::string victim = elsewhere / "victim", jan = dir / "access.Jan-2008.log";
  { std::ofstream(victim) << "precious\n"; }
  const UrlInfo inJan = Record("a", "1", "h", 1, Make(2008, 1, 4)), inFeb = Record("b", "2", "h", 2, Make(2008, 2, 4));
  {
    QuestionScript script({qaYes});
    LogSplitter s;
    s.SetMaxOpenFiles(1);
    s.Start(spMonths, dir.path().c_str(), sfSquid, nullptr);
    s.OnRecord(inJan);
    s.OnRecord(inFeb);  // Jan's file is written and closed
    ASSERT_TRUE(fs::exists(jan));
    fs::remove(jan);
    fs::create_symlink(victim, jan);
    s.OnRecord(inJan);
    s.OnRecord(inFeb);
    s.Finish();
    EXPECT_EQ(Slurp(victim), "precious\n");
    EXPECT_EQ(s.LostRecords(), 1);
    ASSERT_EQ(script.asked().size(), 1u);
    EXPECT_NE(script.asked()[0].text.find(jan), std::string::npos) << script.asked()[0].text;
    EXPECT_EQ(CountLines(Slurp(dir / "access.Feb-2008.log")), 2);
  }

  // The user's link, there at the start: followed at every open.
  fs::remove(jan);
  const std::string real = elsewhere / "jan.log";
  { std::ofstream(real) << "kept\n"; }
  fs::create_symlink(real, jan);
  QuestionScript script;
  LogSplitter s;
  s.SetMaxOpenFiles(1);
  s.Start(spMonths, dir.path().c_str(), sfSquid, nullptr);
  for (const UrlInfo& r : {inJan, inFeb, inJan, inFeb}) s.OnRecord(r);
  s.Finish();
  EXPECT_TRUE(script.asked().empty());
  EXPECT_EQ(s.LostRecords(), 0);
  EXPECT_TRUE(fs::is_symlink(jan));
  EXPECT_EQ(CountLines(Slurp(real)), 3);
}
