#include "MyString.h"

#include <gtest/gtest.h>

TEST(MyString, EmptyStatesAnswerAnEmptyText) {
  MyString unset;
  EXPECT_STREQ(unset.Text(), "");
  EXPECT_EQ(unset.Length(), 0);
  EXPECT_EQ(unset.Capacity(), 0);

  MyString fromNull(nullptr);
  EXPECT_STREQ(fromNull.Text(), "");

  MyString assigned;
  assigned.Assign(nullptr, -1);
  EXPECT_STREQ(assigned.Text(), "");
  EXPECT_GT(assigned.Capacity(), 0) << "Assign allocates even for an empty text";
}

TEST(MyString, ReserveGrowsByTenAndKeepsText) {
  MyString s("abc");
  int before = s.Capacity();
  s.Reserve(before - 1);
  EXPECT_EQ(s.Capacity(), before) << "a request below the capacity changes nothing";
  s.Reserve(100);
  EXPECT_EQ(s.Capacity(), 110);
  EXPECT_STREQ(s.Text(), "abc");
}

TEST(MyString, AssignCopiesPrefixAndStopsAtEmbeddedZero) {
  MyString s;
  s.Assign("abcdef", 3);
  EXPECT_STREQ(s.Text(), "abc");
  EXPECT_EQ(s.Length(), 3);
  s.Assign("ab\0cd", 5);
  EXPECT_STREQ(s.Text(), "ab");
  EXPECT_EQ(s.Length(), 2);
  s.Assign("xyz", 10) ;
  EXPECT_EQ(s.Length(), 3) << "n beyond the text stops at its terminator";
}

TEST(MyString, SelfAssignmentAndSelfAppendKeepTheText) {
  MyString s("hello");
  s.Assign(s.Text() + 1);
  EXPECT_STREQ(s.Text(), "ello");
  s.Append(s.Text());
  EXPECT_STREQ(s.Text(), "elloello");
}

TEST(MyString, AppendPushAndCharAt) {
  MyString s;
  s.Append(nullptr);
  s.Append("");
  EXPECT_EQ(s.Capacity(), 0) << "nothing to append allocates nothing";
  for (char c : std::string(40, 'x')) s.Push(c);
  s.Push(0);
  EXPECT_EQ(s.Length(), 40);
  s.Append("yz");
  EXPECT_EQ(s.Length(), 42);
  EXPECT_EQ(s.CharAt(41), unsigned('z'));
  EXPECT_EQ(s.CharAt(42), 0u) << "index = length answers the terminator";
  EXPECT_EQ(s.CharAt(43), 0u);
  EXPECT_EQ(s.CharAt(-1), 0u);
  MyString high("\xE9");
  EXPECT_EQ(high.CharAt(0), 0xE9u) << "bytes are answered unsigned";
}

TEST(MyString, CopiesAreDeep) {
  MyString a("one");
  MyString b(a);
  a.Assign("two");
  EXPECT_STREQ(b.Text(), "one");
  b = a;
  a.Push('!');
  EXPECT_STREQ(b.Text(), "two");
}

TEST(MyString, EscapeWritesCEscapes) {
  EXPECT_STREQ(MyString::Escape("a\b\t\n\r\"'\\z").Text(), "a\\b\\t\\n\\r\\\"\\'\\\\z");
  EXPECT_STREQ(MyString::Escape(nullptr).Text(), "");
}
