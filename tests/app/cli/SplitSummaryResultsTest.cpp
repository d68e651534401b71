// What split and summary say and answer about what Squid really writes: a
// missing time, sizes whose sum passes 64 bits, records the other format
// cannot hold, two formats split into one folder, a file size limit, and a
// stream that never ends a line. Each run is the program itself, in a child
// that may get a limit of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogModel.h"
#include "RowText.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int64_t LinesIn(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

struct Result {
  int code = -1;  // the exit code, or 128 + the signal that ended it
  std::string out, err;
};

class CliResults : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrlog-results-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the program in UTC; input: a file for its standard input; limits:
  // set in the child before it starts (resource, bytes).
  Result Run(const std::vector<std::string>& args, const std::vector<std::pair<int, rlim_t>>& limits = {},
             const std::string& input = "") {
    const std::string out = (root / "stdout").string(), err = (root / "stderr").string();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("TZ", "UTC", 1);
      if (!input.empty()) {
        int fd = open(input.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
      }
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      for (const auto& [resource, bytes] : limits) {
        struct rlimit l {bytes, bytes};
        if (setrlimit(resource, &l) != 0) _exit(125);
      }
      std::vector<std::string> all = {QRLOG_CLI_PATH};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  fs::path root;
};

std::string Native(long seconds, const std::string& url, long long bytes, const char* code = "TCP_MISS/200",
                   const char* hierarchy = "HIER_DIRECT/93.184.216.34", const char* method = "GET") {
  return std::to_string(seconds) + ".123    150 10.0.0.5 " + code + " " + std::to_string(bytes) + " " + method + " " +
         url + " - " + hierarchy + " text/html\n";
}

// ---- a missing time --------------------------------------------------------------

TEST_F(CliResults, AMissingTimeIsAnEmptyCellAndAnEmptyField) {
  RowData row;
  row.site = "http://a";
  row.url = "x";
  row.host = "h";
  RowTextOptions options;
  EXPECT_EQ(DateText(TimeInfo(), false), "");
  EXPECT_EQ(DateText(TimeInfo(), true), "");
  EXPECT_EQ(TextsOf(row, options).field[rcDate], "");
  // A Squid line whose time is 0: a record without a time.
  const fs::path log = root / "access.log";
  Write(log, Native(0, "http://a.example/x", 5) + Native(1199442030, "http://b.example/y", 7));
  Result csv = Run({"summary", "--csv", "--sort", "size", log.string()});
  EXPECT_EQ(csv.code, 0) << csv.err;
  EXPECT_EQ(csv.out, "site,url,host,size,date,requests\n"
                     "http://a.example,x,10.0.0.5,5,,1\n"
                     "http://b.example,y,10.0.0.5,7,04-01-2008 10:20:30,1\n");
  Result table = Run({"summary", "--sort", "size", log.string()});
  EXPECT_EQ(table.code, 0);
  EXPECT_EQ(table.out.find("00-00-"), std::string::npos) << table.out;
  std::istringstream lines(table.out);
  std::string head, first, second;
  std::getline(lines, head);
  std::getline(lines, first);
  std::getline(lines, second);
  // The row without a time has blanks where the other has its date.
  ASSERT_EQ(first.find("http://a.example"), 0u) << first;
  const size_t date = second.find("04-01-2008 10:20:30");
  ASSERT_NE(date, std::string::npos) << second;
  EXPECT_EQ(first.substr(date, 19), std::string(19, ' ')) << first;
}

// ---- sums past 64 bits ----------------------------------------------------------------

TEST_F(CliResults, ATotalThatPassesSixtyFourBitsIsHeldAndSaysSo) {
  const fs::path log = root / "access.log";
  Write(log, Native(1199442030, "http://a.example/x", INT64_MAX) + Native(1199442031, "http://a.example/y", INT64_MAX) +
                 Native(1199442032, "http://a.example/z", 2));
  Result r = Run({"summary", "--by", "site", log.string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Loaded: 3  Filtered: 1  Size: 9223372036854775807 (or more: the sizes add up beyond the "
                       "largest 64-bit number)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Size: 0"), std::string::npos);
}

// ---- records the other format cannot hold ------------------------------------------

TEST_F(CliResults, RecordsTheBrowseFormatCannotHoldAreCountedAndFailTheSplit) {
  const fs::path log = root / "access.log";
  Write(log, Native(1199442030, "http://a.example/x", 5) +
                 Native(1199442031, "login.example.org:443", 99, "TCP_TUNNEL/200", "HIER_DIRECT/1.2.3.4", "CONNECT") +
                 Native(1199442032, "[2001:db8::1]:443", 99, "TCP_TUNNEL/200", "HIER_DIRECT/1.2.3.4", "CONNECT"));
  fs::create_directory(root / "out");
  Result r = Run({"split", "--period", "days", "--format", "browse", "--out", (root / "out").string(), log.string()});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(": 2 lines were not converted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 2 records of them the output format cannot hold\n"), std::string::npos) << r.err;
  EXPECT_EQ(LinesIn(Slurp(root / "out" / "browse-Jan-04-2008.txt")), 1);
  // Lines that are no record are not converted either, and lose nothing:
  // the split of a log with a cache hit only succeeds.
  fs::remove_all(root / "out");
  fs::create_directory(root / "out");
  Write(log, Native(1199442030, "http://a.example/x", 5) +
                 Native(1199442031, "http://a.example/y", 5, "TCP_HIT/200", "HIER_NONE/-"));
  Result hit = Run({"split", "--period", "days", "--format", "browse", "--out", (root / "out").string(), log.string()});
  EXPECT_EQ(hit.code, 0) << hit.err;
  EXPECT_EQ(hit.err.find("records of them"), std::string::npos) << hit.err;
}

// ---- two formats into one folder ----------------------------------------------------

TEST_F(CliResults, ANativeAndACombinedLogDoNotMixInOnePeriodFile) {
  const fs::path native = root / "access.log", combined = root / "combined.log", out = root / "out";
  Write(native, Native(1199442030, "http://a.example/x", 5) + Native(1199442031, "http://a.example/y", 6));
  Write(combined,
        "10.0.0.5 - - [04/Jan/2008:11:00:00 +0000] \"GET http://c.example/z HTTP/1.1\" 200 7 \"-\" \"-\" "
        "TCP_MISS:HIER_DIRECT\n"
        "10.0.0.5 - - [05/Jan/2008:11:00:00 +0000] \"GET http://c.example/w HTTP/1.1\" 200 8 \"-\" \"-\" "
        "TCP_MISS:HIER_DIRECT\n");
  fs::create_directory(out);
  Result first = Run({"split", "--period", "days", "--format", "squid", "--out", out.string(), native.string()});
  EXPECT_EQ(first.code, 0) << first.err;
  Result second = Run({"split", "--period", "days", "--format", "squid", "--out", out.string(), combined.string()});
  EXPECT_EQ(second.code, 1) << second.err;
  EXPECT_NE(second.err.find("access.Jan-04-2008.log\" Error: \"it holds the lines of a Squid native access log; "
                            "the lines of a Squid common or combined access log are not mixed into it\""),
            std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find(": 1 line was not written"), std::string::npos) << second.err;
  // Each file holds one format, and reading the files back loses no line.
  EXPECT_EQ(Slurp(out / "access.Jan-04-2008.log"), Slurp(native));
  EXPECT_EQ(Slurp(out / "access.Jan-05-2008.log"), Slurp(combined).substr(Slurp(combined).find('\n') + 1));
  for (const char* name : {"access.Jan-04-2008.log", "access.Jan-05-2008.log"}) {
    SCOPED_TRACE(name);
    Result back = Run({"summary", (out / name).string()});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_NE(back.err.find(", 0 unreadable"), std::string::npos) << back.err;
  }
}

// ---- a file size limit --------------------------------------------------------------

TEST_F(CliResults, AFileSizeLimitFailsTheWritesAsAFullDiskDoes) {
  const fs::path log = root / "access.log", out = root / "out";
  std::string text;
  for (int i = 0; i < 3000; ++i) text += Native(1199442030 + i, "http://a.example/" + std::to_string(i), 5);
  Write(log, text);
  fs::create_directory(out);
  // The limit lets the source be read; the month's file stops at it.
  const rlim_t limit = 64 * 1024;
  Result r = Run({"split", "--period", "months", "--format", "squid", "--out", out.string(), log.string()},
                 {{RLIMIT_FSIZE, limit}});
  EXPECT_EQ(r.code, 1) << "not killed by SIGXFSZ: " << r.err;
  const std::string written = Slurp(out / "access.Jan-2008.log");
  ASSERT_FALSE(written.empty());
  EXPECT_LE(written.size(), size_t(limit));
  EXPECT_EQ(written.back(), '\n') << "the last line whole or taken back";
  EXPECT_EQ(written, text.substr(0, written.size()));
  // Every line is written or counted as not written.
  const int64_t lost = 3000 - LinesIn(written);
  EXPECT_NE(r.err.find(": " + std::to_string(lost) + " lines were not written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
}

// ---- a stream that never ends a line -------------------------------------------------

// 300 MB without a line end through a pipe, split under a limit of address
// space far below that: no line is held whole, the pieces are unreadable,
// and the line is counted as not copied.
TEST_F(CliResults, ALineLongerThanAnyRecordIsNotHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a limit of address space does not go with AddressSanitizer";
#endif
  const fs::path fifo = root / "fifo", out = root / "out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(out);
  const size_t total = size_t(300) << 20;
  pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    std::string block(1 << 16, 'x');
    for (size_t at = 0; fd >= 0 && at < total; at += block.size())
      if (write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
    _exit(0);
  }
  Result r = Run({"split", "--period", "days", "--format", "squid", "--out", out.string(), fifo.string()},
                 {{RLIMIT_AS, rlim_t(200) << 20}});
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Lines: " + std::to_string(total >> 16) + " read, 0 accepted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": 1 line was not copied: longer than 65536 characters"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
