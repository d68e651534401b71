#include "SysError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

TEST(SysError, LastErrorIsErrno) {
  SysSetLastError(ENOENT);
  EXPECT_EQ(errno, ENOENT);
  errno = EACCES;
  EXPECT_EQ(SysLastError(), EACCES);
  SysSetLastError(0);
}

TEST(SysError, TextOfKnownCodes) {
  struct Case {
    int code;
    const char* expected;
  } cases[] = {
      {0, "Success"},
      {ENOENT, "No such file or directory"},
      {EACCES, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    char buf[128];
    const char* text = SysErrorText(c.code, buf, sizeof buf);
    ASSERT_EQ(text, buf) << "the text is answered in the caller's buffer";
    EXPECT_STREQ(text, c.expected);
  }
}

TEST(SysError, UnknownCodesHaveNoText) {
  for (int code : {-1, 5000, 1 << 20}) {
    SCOPED_TRACE(code);
    char buf[128] = "untouched";
    EXPECT_EQ(SysErrorText(code, buf, sizeof buf), nullptr);
  }
}

TEST(SysError, TextIsCutToTheBuffer) {
  char buf[8];
  EXPECT_STREQ(SysErrorText(ENOENT, buf, 5), "No s");
  EXPECT_STREQ(SysErrorText(ENOENT, buf, 1), "");
  EXPECT_EQ(SysErrorText(ENOENT, buf, 0), nullptr);
  EXPECT_EQ(SysErrorText(ENOENT, nullptr, 8), nullptr);
}

TEST(SysError, AskingForTextKeepsTheLastError) {
  char buf[64];
  SysSetLastError(EPIPE);
  SysErrorText(5000, buf, sizeof buf);
  SysErrorText(ENOENT, buf, sizeof buf);
  EXPECT_EQ(SysLastError(), EPIPE);
  SysSetLastError(0);
}

}  // namespace
}  // namespace platform
