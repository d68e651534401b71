#include "StrFuncs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MyString.h"

TEST(StrFuncs, NullSafeQueries) {
  EXPECT_EQ(StrLen(nullptr), 0);
  EXPECT_EQ(StrChr(static_cast<const char*>(nullptr), 'a'), nullptr);
  EXPECT_EQ(StrEnd(nullptr), nullptr);
  EXPECT_EQ(StrIndex(nullptr, 'a'), -1);
  const char* s = "abcabc";
  EXPECT_EQ(StrChr(s, 'c'), s + 2);
  EXPECT_EQ(StrEnd(s), s + 6);
  EXPECT_EQ(StrIndex(s, 'c'), 2);
  EXPECT_EQ(StrIndex(s, 'c', 2), -1) << "only the first count characters are searched";
  EXPECT_EQ(StrIndex(s, 'z'), -1);
}

TEST(StrFuncs, StrRChrSkipsTheFirstCharacter) {
  EXPECT_EQ(StrRChr("\\abc", '\\'), nullptr);
  const char* two = "a\\b\\c";
  EXPECT_EQ(StrRChr(two, '\\'), two + 3);
  EXPECT_EQ(StrRChr(static_cast<const char*>(nullptr), 'a'), nullptr);
}

TEST(StrFuncs, StrCopyCutsAtTheDestinationSize) {
  struct Case {
    const char* src;
    int size;
    const char* expect;
  } cases[] = {
      {"abcdef", 4, "abc"}, {"abcdef", -1, "abcdef"}, {nullptr, 10, ""}, {"abc", 0, ""}, {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.src ? c.src : "(null)") + " size " + std::to_string(c.size));
    char dst[16];
    std::strcpy(dst, "garbage");
    EXPECT_EQ(StrCopy(dst, c.src, c.size), dst);
    EXPECT_STREQ(dst, c.expect);
  }
  EXPECT_EQ(StrCopy(nullptr, "x", 5), nullptr);
}

TEST(StrFuncs, StrAppendKeepsWithinTheSize) {
  struct Case {
    const char* dst;
    const char* src;
    int size;
    const char* expect;
  } cases[] = {
      {"abc", "def", 5, "abcd"},   {"abc", "def", -1, "abcdef"}, {"abc", nullptr, 5, "abc"},
      {"abc", "", 5, "abc"},       {"abc", "def", 0, ""},        {"abcdef", "x", 4, "abcdef"},
      {"abc", "def", 4, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " + " + (c.src ? c.src : "(null)") + " size " + std::to_string(c.size));
    char dst[16];
    std::strcpy(dst, c.dst);
    StrAppend(dst, c.src, c.size);
    EXPECT_STREQ(dst, c.expect);
  }
}

TEST(StrFuncs, StrCompareCaseAndNulls) {
  EXPECT_EQ(StrCompare("ABC", "abc", -1, false), 0);
  EXPECT_NE(StrCompare("ABC", "abc", -1, true), 0);
  EXPECT_EQ(StrCompare(nullptr, nullptr), 0);
  EXPECT_EQ(StrCompare(nullptr, "a"), -1);
  EXPECT_EQ(StrCompare("a", nullptr), 1);
  EXPECT_EQ(StrCompare("abcX", "abcY", 3), 0) << "only the first n characters count";
  EXPECT_EQ(StrCompare("apple", "banana"), -1);
  EXPECT_EQ(StrCompare("b", "A", -1, false), 1) << "locale order, not byte order";
  EXPECT_EQ(StrCompare("", "a"), -1);
}

TEST(StrFuncs, FormatToSizes) {
  char buf[8] = "zzzzzzz";
  EXPECT_EQ(FormatTo(buf, 4, "%d", 12345), 5);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(FormatTo(nullptr, 0, "%s", "abc"), 3);
  EXPECT_EQ(FormatTo(buf, 0, "%s", "abc"), 3);
  EXPECT_STREQ(buf, "123") << "size 0 writes nothing";
  EXPECT_EQ(FormatTo(buf, 1, "%s", "abc"), 0);
  EXPECT_STREQ(buf, "");
  char big[32];
  EXPECT_EQ(FormatToUnbounded(big, "%s-%d", "x", 7), 3);
  EXPECT_STREQ(big, "x-7");
}

TEST(StrFuncs, FormatSharedCutsAt9999) {
  std::string longText(12000, 'q');
  const char* out = FormatShared("%s", longText.c_str());
  EXPECT_EQ(std::strlen(out), 9999u);
  EXPECT_EQ(FormatShared("%d", 42), out) << "one shared buffer";
  EXPECT_STREQ(out, "42");
}

TEST(StrFuncs, DelimitedFields) {
  EXPECT_EQ(GetDelimitedCount("a;b;c", ";"), 3);
  EXPECT_EQ(GetDelimitedCount("", ";"), 0);
  EXPECT_EQ(GetDelimitedCount("abc", ""), 0);
  EXPECT_EQ(GetDelimitedCount("a,b;c", ",;"), 3);
  struct Case {
    const char* text;
    int index;
    const char* expect;
  } cases[] = {
      {"a;b;c", 1, "a"}, {"a;b;c", 2, "b"}, {"a;b;c", 3, "c"}, {"a;b;c", 4, ""},
      {"a;;c", 2, ""},   {"a;;c", 3, "c"},  {";x", 1, ""},     {"a;b;c", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
    EXPECT_STREQ(GetDelimitedField(c.text, c.index, ";").Text(), c.expect);
    EXPECT_STREQ(GetDelimitedFieldShared(c.text, c.index, ";").Text(), c.expect);
  }
}
