#include "PLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Text after the prefix and its ": ".
std::string Body(const std::string& line) {
  static const std::regex prefix(R"(^ \d\d-\d\d-\d{4} \d\d:\d\d:\d\d:\d{4} +\d+_[0-9A-F]{8} \d{6}: )");
  std::smatch m;
  if (!std::regex_search(line, m, prefix)) return "<no prefix>" + line;
  return m.suffix();
}

class PLogTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qrlog-plog-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/PLog.log";
    SetLogPath(path_);
  }
  void TearDown() override {
    unlink(path_.c_str());
    unlink((path_ + ".1").c_str());
    rmdir(dir_.c_str());
    SetLogWriter(DefaultLogWriter());
  }
  std::string dir_, path_;
};

}  // namespace

TEST_F(PLogTest, HeaderOnceThenOneLinePerMessage) {
  errno = 2;
  LogMessage("first %d", 1);
  LogMessage("second");
  auto lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "DATE TIME / HINST / ERROR : <MESSAGE>");
  EXPECT_EQ(Body(lines[1]), "first 1");
  EXPECT_NE(lines[1].find(" 000002: "), std::string::npos) << "the error code at the call";
  EXPECT_EQ(Body(lines[2]), "second");
  EXPECT_EQ(errno, 2) << "logging keeps the thread's error";
}

TEST_F(PLogTest, LineEndsAndLongTextsSplitIntoLines) {
  LogMessage("alpha\nbeta");
  LogMessage("a\r\nb");
  LogMessage("%s", std::string(700, 'x').c_str());
  auto lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(Body(lines[1]), "alpha");
  EXPECT_EQ(Body(lines[2]), "beta");
  EXPECT_EQ(lines[1].substr(0, lines[1].size() - 5), lines[2].substr(0, lines[2].size() - 4))
      << "one message, one prefix";
  EXPECT_EQ(Body(lines[3]), "a");
  EXPECT_EQ(Body(lines[4]), "") << "CR and LF are two line ends";
  EXPECT_EQ(Body(lines[5]), "b");
  EXPECT_EQ(Body(lines[6]).size(), 511u);
  EXPECT_EQ(Body(lines[7]).size(), 189u);
}

TEST_F(PLogTest, NewRunStartsANewLogAndKeepsThePreviousOne) {
  LogMessage("old run");
  SetLogPath(path_);  // what a restart looks like to the log
  LogMessage("new run");
  auto lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[1]), "new run");
  auto previous = ReadLines(path_ + ".1");
  ASSERT_EQ(previous.size(), 2u);
  EXPECT_EQ(Body(previous[1]), "old run");
}

TEST_F(PLogTest, EmptyFormatAndNullWriterWriteNothing) {
  EXPECT_EQ(LogMessage(nullptr), 0);
  LogWriter previous = SetLogWriter(nullptr);
  EXPECT_EQ(previous, DefaultLogWriter());
  EXPECT_EQ(LogMessage("hidden"), 6);
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);
}

namespace {
std::string g_captured;
void Capture(FILE* file, const char* format, va_list args) {
  EXPECT_EQ(file, nullptr);
  char buf[2048];
  vsnprintf(buf, sizeof buf, format, args);
  g_captured += buf;
}
}  // namespace

TEST_F(PLogTest, DashPathCallsTheWriterWithoutAFile) {
  SetLogPath("-");
  SetLogWriter(Capture);
  g_captured.clear();
  LogMessage("to the writer");
  std::istringstream in(g_captured);
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);
  EXPECT_EQ(header, "DATE TIME / HINST / ERROR : <MESSAGE>");
  EXPECT_EQ(Body(line), "to the writer");
}

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

// A link planted in the log's place, before the run's first line or between
// two lines, is never written through: the log starts anew in its place, with
// its header, and the file the link names keeps its bytes.
TEST_F(PLogTest, ALinkPlantedInTheLogsPlaceIsNeverWrittenThrough) {
  char other[] = "/tmp/qrlog-plog-victim-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  const std::string victim = std::string(other) + "/precious";
  struct Row {
    const char* what;
    bool beforeTheFirstLine;
  } rows[] = {{"before the first line", true}, {"between two lines", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::ofstream(victim) << "precious\n";
    SetLogPath(path_);
    if (!row.beforeTheFirstLine) LogMessage("one");
    unlink(path_.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
    LogMessage("two");
    LogMessage("three");
    EXPECT_EQ(Slurp(victim), "precious\n");
    EXPECT_FALSE(IsLink(path_));
    auto lines = ReadLines(path_);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "DATE TIME / HINST / ERROR : <MESSAGE>");
    EXPECT_EQ(Body(lines[1]), "two");
    EXPECT_EQ(Body(lines[2]), "three");
  }
  // A link where the previous run's log goes is replaced by it.
  unlink((path_ + ".1").c_str());
  ASSERT_EQ(symlink(victim.c_str(), (path_ + ".1").c_str()), 0);
  SetLogPath(path_);
  LogMessage("next run");
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_FALSE(IsLink(path_ + ".1"));
  EXPECT_EQ(ReadLines(path_ + ".1").size(), 3u);
  unlink(victim.c_str());
  rmdir(other);
}
