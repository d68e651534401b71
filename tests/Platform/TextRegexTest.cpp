// Regular-expression search over log texts: matches as the list shows the
// texts (8-bit bytes as Latin-1 letters, or through the chosen encoding),
// letter case ignored in every script, bad patterns answered with ICU's
// error and where, and costly patterns stopped by the time limit.
#include "TextRegex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TextEncoding.h"

namespace {

using platform::RegexFind;
using platform::TextRegex;

TEST(TextRegexTest, PatternsAgainstTexts) {
  struct Row {
    const char* pattern;
    const char* text;
    bool found;
  } rows[] = {
      {"media60", "http://media60-2.co.uk", true},
      {"^media60", "media60-2.co.uk", true},
      {"^media60", "xmedia60-2.co.uk", false},
      {"\\.co\\.uk$", "media60-2.co.uk", true},
      {"\\.co\\.uk$", "media60-2.co.ukx", false},
      {"forum\\d+-\\d\\.de", "forum29-3.de", true},
      {"forum\\d+-\\d\\.de", "forumX-3.de", false},
      {"KINO", "http://kino.ru/", true},  // letter case ignored
      {"kino", "HTTP://KINO.RU/", true},
      {"\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E", "\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.\xD1\x80\xD1\x84", true},  // КИНО, кино.рф
      {"[\xD0\xB0-\xD1\x8F]+\\.\xD1\x80\xD1\x84$", "www.\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.\xD1\x80\xD1\x84", true},
      {"^.{4}$", "\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", true},  // four characters, not eight bytes
      {"caf\xC3\xA9", "caf\xE9", true},  // an 8-bit byte is its Latin-1 letter
      {"caf\xC3\xA9", "CAF\xC9", true},
      {"caf\xC3\xA9", "CAF\xC3\x89", true},
      {"caf\xE9", "caf\xC3\xA9", true},  // in the pattern too
      {"caf\xC3\xA9", "cafe", false},
      {"^caf.$", "caf\xE9", true},       // one byte, one letter
      {"\\x{E9}", "caf\xE9", true},
      {"\\x{FFFD}", "caf\xE9", false},   // never the replacement character
      {"^$", "", true},
      {"", "anything", true},
      {"a|b", "xyz", false},
      {"(?i)x", "X", true},
      {"\\bwww\\b", "http://www.example.com", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + " in " + row.text);
    TextRegex regex;
    ASSERT_TRUE(regex.Compile(row.pattern)) << regex.Error();
    EXPECT_TRUE(regex.Error().empty());
    EXPECT_EQ(regex.Find(row.text), row.found ? RegexFind::rfFound : RegexFind::rfNotFound);
  }
}

TEST(TextRegexTest, LetterCaseCountsWhenAsked) {
  TextRegex regex;
  ASSERT_TRUE(regex.Compile("KINO", true));
  EXPECT_EQ(regex.Find("kino"), RegexFind::rfNotFound);
  EXPECT_EQ(regex.Find("KINO"), RegexFind::rfFound);
  ASSERT_TRUE(regex.Compile("caf\xC3\xA9", true));
  EXPECT_EQ(regex.Find("CAF\xC9"), RegexFind::rfNotFound);
  EXPECT_EQ(regex.Find("caf\xE9"), RegexFind::rfFound);
}

TEST(TextRegexTest, TextsOfAChosenEncodingAreMatchedAsShown) {
  const platform::TextDecoder cp1251("windows-1251");
  ASSERT_TRUE(cp1251.Known());
  const std::string kino1251 = "http://\xEA\xE8\xED\xEE.ru/";  // кино in windows-1251
  TextRegex regex;
  ASSERT_TRUE(regex.Compile("\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E\\.ru"));  // КИНО\.ru
  EXPECT_EQ(regex.Find(kino1251, &cp1251), RegexFind::rfFound);
  EXPECT_EQ(regex.Find(kino1251), RegexFind::rfNotFound) << "without the encoding the bytes are Latin-1 letters";
  ASSERT_TRUE(regex.Compile("\xC3\xAA\xC3\xA8\xC3\xAD\xC3\xAE"));  // êèíî: the same bytes as Latin-1
  EXPECT_EQ(regex.Find(kino1251), RegexFind::rfFound);
  EXPECT_EQ(regex.Find(kino1251, &cp1251), RegexFind::rfNotFound);
  const platform::TextDecoder utf8;  // the default changes nothing
  EXPECT_EQ(regex.Find(kino1251, &utf8), RegexFind::rfFound);
}

TEST(TextRegexTest, BadPatternsSayWhatAndWhere) {
  struct Row {
    const char* pattern;
    const char* error;
  } rows[] = {
      {"ab(c", "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at offset 4 of the pattern"},
      {"abc)", "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at offset 4 of the pattern"},
      {"[z-a]", "range [x-y] with x after y (U_REGEX_INVALID_RANGE) at offset 4 of the pattern"},
      {"a{3,1}", "{min,max} with max below min (U_REGEX_MAX_LT_MIN) at offset 6 of the pattern"},
      {"\\", "unknown backslash escape (U_REGEX_BAD_ESCAPE_SEQUENCE) at offset 1 of the pattern"},
      {"*a", "syntax error (U_REGEX_RULE_SYNTAX) at offset 1 of the pattern"},
      {"[abc", "missing ] (U_REGEX_MISSING_CLOSE_BRACKET)"},
      {"\\p{NoSuchProperty}", "bad Unicode property (U_REGEX_PROPERTY_SYNTAX)"},
      {"(a)\\2", "back reference to a group that does not exist (U_REGEX_INVALID_BACK_REF)"},
      {"(?<=a+)b", "look-behind without a bounded length (U_REGEX_LOOK_BEHIND_LIMIT)"},
      {"a{1,99999999999}", "(U_REGEX_NUMBER_TOO_BIG)"},
      // characters, not bytes or UTF-16 units, before the place
      {"\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE(", "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at offset 5 of the pattern"},
      {"\xF0\x9F\x98\x80(", "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at offset 2 of the pattern"},
      {"a\nb(", "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at offset 4 of the pattern"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    TextRegex regex;
    EXPECT_FALSE(regex.Compile(row.pattern));
    EXPECT_FALSE(regex.Ok());
    EXPECT_NE(regex.Error().find(row.error), std::string::npos) << regex.Error();
    EXPECT_EQ(regex.Find("abc"), RegexFind::rfNotFound);
  }
  // A good pattern after a bad one forgets the error.
  TextRegex regex;
  EXPECT_FALSE(regex.Compile("("));
  EXPECT_TRUE(regex.Compile("b"));
  EXPECT_TRUE(regex.Error().empty());
  EXPECT_EQ(regex.Find("abc"), RegexFind::rfFound);
  EXPECT_EQ(TextRegex().Find("abc"), RegexFind::rfNotFound) << "nothing compiled finds nothing";
}

TEST(TextRegexTest, ACatastrophicPatternEndsAtTheLimitAndTheNextTextIsSearched) {
  TextRegex regex;
  ASSERT_TRUE(regex.Compile("(a+)+$"));
  const std::string bad = std::string(40, 'a') + "!";  // 2^40 ways to fail
  EXPECT_EQ(regex.Find(bad), RegexFind::rfTooCostly);
  EXPECT_EQ(regex.Find("xaaa"), RegexFind::rfFound) << "the object is usable after a stopped match";
  EXPECT_EQ(regex.Find("xyz"), RegexFind::rfNotFound);
  EXPECT_NE(std::string(TextRegex::TooCostlyText()).find("stopped"), std::string::npos);

  // So is a copy, in another thread: it keeps the limit.
  const TextRegex copy = regex;
  RegexFind inThread = RegexFind::rfNotFound;
  std::thread([&] { inThread = TextRegex(copy).Find(bad); }).join();
  EXPECT_EQ(inThread, RegexFind::rfTooCostly);

  // A stricter limit stops sooner; a backtracking stack that outgrows its
  // memory stops the match too, never the program.
  ASSERT_TRUE(regex.Compile("(x|xx)*y", false, 1));
  EXPECT_EQ(regex.Find(std::string(200000, 'x')), RegexFind::rfTooCostly);
  ASSERT_TRUE(regex.Compile("(?:(a)|b)*c", false, 0));
  EXPECT_EQ(regex.Find(std::string(3000000, 'a')), RegexFind::rfTooCostly);
}

TEST(TextRegexTest, CopiesMatchOnTheirOwnInThreads) {
  TextRegex regex;
  ASSERT_TRUE(regex.Compile("^www\\.[a-z]+\\.com$"));
  const std::vector<std::string> texts = {"www.example.com", "WWW.EXAMPLE.COM", "www.example.co.uk", "mail.example.com"};
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const TextRegex mine = regex;
      for (int round = 0; round < 5000; ++round)
        for (size_t i = 0; i < texts.size(); ++i)
          if ((mine.Find(texts[i]) == RegexFind::rfFound) != (i < 2)) ++wrong[size_t(t)];
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  TextRegex assigned;
  assigned = regex;
  EXPECT_EQ(assigned.Find("www.abc.com"), RegexFind::rfFound);
  TextRegex bad;
  bad.Compile("(");
  assigned = bad;
  EXPECT_FALSE(assigned.Ok());
  EXPECT_EQ(assigned.Error(), bad.Error());
}

}  // namespace
