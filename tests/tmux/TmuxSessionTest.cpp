#include "TmuxSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class TmuxSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed (scripts/deps installs it)";
    std::string tmpl = (std::filesystem::temp_directory_path() / "qrlog-tmux-test-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    log_ = dir_ + "/access.log";
    Append("1709712000.000 5 10.0.0.1 TCP_MISS/200 100 GET http://a.example/one - HIER_DIRECT/1.2.3.4 -\n"
           "1709712001.000 5 10.0.0.2 TCP_MISS/200 200 GET http://b.example/two - HIER_DIRECT/1.2.3.4 -\n");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  void Append(const std::string& text) { std::ofstream(log_, std::ios::app | std::ios::binary) << text; }

  std::string dir_, log_;
};

// The harness against a real ncurses program: the size it was started with,
// keys, a line appended to the log it follows, a resize, text in Cyrillic,
// and the exit status.
TEST_F(TmuxSessionTest, DrivesATerminalProgramAndReadsItsScreen) {
  TmuxSession t({QRLOG_FOLLOW_DEMO, log_}, 100, 30);
  ASSERT_TRUE(t.Started()) << t.Error();
  ASSERT_TRUE(t.WaitFor("size: 100x30")) << t.Capture();
  ASSERT_TRUE(t.WaitFor("lines: 2")) << t.Capture();
  EXPECT_EQ(t.Row(0), "follow demo — счётчик строк");
  EXPECT_EQ(t.Row(29), "q quit  n count  p pause");
  EXPECT_EQ(t.Row(30), "");

  Append("1709712002.000 5 10.0.0.3 TCP_MISS/200 300 GET http://appended.example/three - HIER_DIRECT/1.2.3.4 -\n");
  ASSERT_TRUE(t.WaitFor("lines: 3")) << t.Capture();
  EXPECT_NE(t.Row(3).find("http://appended.example/three"), std::string::npos) << t.Capture();

  ASSERT_TRUE(t.SendKeys({"n", "n", "n"}));
  ASSERT_TRUE(t.WaitFor("keys: 3")) << t.Capture();
  ASSERT_TRUE(t.SendText("pn"));  // typed as text: pauses, counts
  ASSERT_TRUE(t.WaitFor("keys: 4")) << t.Capture();
  EXPECT_EQ(t.Row(2), "lines: 3 (paused)");

  ASSERT_TRUE(t.Resize(120, 40));
  ASSERT_TRUE(t.WaitFor("size: 120x40")) << t.Capture();
  EXPECT_EQ(t.Row(39), "q quit  n count  p pause");

  ASSERT_TRUE(t.SendKeys({"x"}));
  int status = -1;
  ASSERT_TRUE(t.WaitForExit(status)) << t.Capture();
  EXPECT_EQ(status, 7);
}

TEST_F(TmuxSessionTest, AWaitForTextThatNeverComesEndsAtItsDeadline) {
  TmuxSession t({QRLOG_FOLLOW_DEMO, log_}, 80, 24);
  ASSERT_TRUE(t.Started()) << t.Error();
  ASSERT_TRUE(t.WaitFor("lines: 2")) << t.Capture();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t.WaitFor("lines: 3", 300));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  int status = -1;
  EXPECT_FALSE(t.WaitForExit(status, 100)) << "still running";
  ASSERT_TRUE(t.SendKeys({"q"}));
  ASSERT_TRUE(t.WaitForExit(status)) << t.Capture();
  EXPECT_EQ(status, 0);
}

TEST_F(TmuxSessionTest, AProgramThatCannotStartLeavesItsMessageAndStatus) {
  TmuxSession t({QRLOG_FOLLOW_DEMO, dir_ + "/none.log"}, 80, 24);
  ASSERT_TRUE(t.Started()) << t.Error();
  int status = -1;
  ASSERT_TRUE(t.WaitForExit(status)) << t.Capture();
  EXPECT_EQ(status, 1);
  EXPECT_NE(t.ErrorOutput().find("none.log: No such file or directory"), std::string::npos) << t.ErrorOutput();
}

}  // namespace
