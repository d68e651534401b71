#include "Errors.h"

#include <fcntl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(Errors, TextsOfEveryKindOfCode) {
  struct Case {
    int code;
    const char* expect;
  } cases[] = {
      {20001, ""},
      {20002, "The parameter is incorrect"},
      {20007, "Operation cancelled by use"},
      {20022, "Specified buffer too small"},
      {20023, "Unknown error"},
      {30000, "Unknown error"},
      {-5, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(ErrorText(c.code), c.expect);
  }
  EXPECT_STREQ(ErrorText(ENOENT), std::strerror(ENOENT));
  std::string text = ErrorText(ENOENT);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Errors, CurrentErrorFollowsErrno) {
  int fd = open("/nonexistent/qrlog/file", O_RDONLY);
  ASSERT_EQ(fd, -1);
  EXPECT_EQ(LastError(), ENOENT);
  EXPECT_STREQ(ErrorText(kErrCurrent), std::strerror(ENOENT));
  EXPECT_STREQ(ErrorText(kErrCurrentAlias), std::strerror(ENOENT));
  SetLastErrorCode(EACCES);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(LastError(), EACCES);
}

TEST(Errors, ErrorKeeperRestoresTheCode) {
  SetLastErrorCode(ENOENT);
  {
    ErrorKeeper keep;
    SetLastErrorCode(EIO);
  }
  EXPECT_EQ(LastError(), ENOENT);
}

namespace {
int g_calls[3];
int g_order;
ExitCallback g_prevA, g_prevB;
void ExitA() {
  g_calls[0] = ++g_order;
  if (g_prevA) g_prevA();
}
void ExitB() {
  g_calls[1] = ++g_order;
  if (g_prevB) g_prevB();
}
}  // namespace

TEST(Errors, ExitChainRunsNewestFirstAndOnlyOnce) {
  RunExitCallback();  // nothing installed: a no-op
  g_prevA = SetExitCallback(ExitA);
  g_prevB = SetExitCallback(ExitB);
  EXPECT_EQ(g_prevB, ExitA);
  RunExitCallback();
  EXPECT_EQ(g_calls[1], 1);
  EXPECT_EQ(g_calls[0], 2);
  RunExitCallback();
  EXPECT_EQ(g_order, 2) << "the chain is uninstalled after running";
}

namespace {
void ShowToStdout(const char* caption, const char* text) { std::printf("[%s|%s]", caption, text); }
}  // namespace

TEST(ErrorsDeathTest, FatalShowsTextWithTheSavedErrorAndExitsWithOne) {
  EXPECT_EXIT(
      {
        SetFatalShowHandler(ShowToStdout);
        SetLastErrorCode(ENOENT);
        Fatal("!%s", "CompareString");
      },
      testing::ExitedWithCode(1), "");
  // The text itself, through the default handler on standard error.
  std::string expect = std::string("Programm aborted:\n!Alloc\nStdError: ") + std::strerror(ENOENT);
  EXPECT_EXIT(
      {
        SetLastErrorCode(ENOENT);
        Fatal("!Alloc");
      },
      testing::ExitedWithCode(1), testing::HasSubstr(expect));
  EXPECT_EXIT(
      {
        SetLastErrorCode(0);
        Fatal("plain");
      },
      testing::ExitedWithCode(1), testing::Not(testing::HasSubstr("StdError")));
}
