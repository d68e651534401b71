// Texts of a log's encoding as UTF-8. The expected texts are what Python's
// codecs give for the same bytes (bytes.decode), an implementation of its own.
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(TextEncodingTest, EightBitAndMultiByteTextsAsUtf8) {
  struct Row {
    const char* encoding;
    const char* bytes;
    const char* utf8;
  } rows[] = {
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8\xF0", "Привет, мир"},
      {"cp1251", "http://\xEA\xE8\xED\xEE.ru/", "http://кино.ru/"},  // an alias, ASCII kept
      {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"IBM866", "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {"ISO-8859-7", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1", "Καλημέρα"},
      {"windows-1252", "caf\xE9 \x80", "café €"},
      {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x2F\x83\x65\x83\x58\x83\x67", "日本語/テスト"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    const platform::TextDecoder decoder(row.encoding);
    EXPECT_TRUE(decoder.Known());
    EXPECT_FALSE(decoder.Identity());
    EXPECT_EQ(decoder.ToUtf8(row.bytes), row.utf8);
    EXPECT_EQ(decoder.ToUtf8(""), "");
  }
}

TEST(TextEncodingTest, TheDefaultAndUnknownNamesLeaveTheBytes) {
  for (const char* name : {"", "UTF-8", "utf8", "utf_8"}) {
    SCOPED_TRACE(name);
    const platform::TextDecoder decoder(name);
    EXPECT_TRUE(decoder.Known());
    EXPECT_TRUE(decoder.Identity());
    EXPECT_EQ(decoder.ToUtf8("caf\xE9"), "caf\xE9") << "stray bytes stay for the Latin-1 fallback";
    EXPECT_TRUE(platform::EncodingKnown(name));
  }
  const platform::TextDecoder unknown("no-such-encoding");
  EXPECT_FALSE(unknown.Known());
  EXPECT_TRUE(unknown.Identity());
  EXPECT_FALSE(platform::EncodingKnown("no-such-encoding"));
}

TEST(TextEncodingTest, TheOfferedListStartsWithTheDefaultAndHoldsTheCyrillicPages) {
  const auto& list = platform::LogEncodings();
  ASSERT_FALSE(list.empty());
  EXPECT_STREQ(list.front().name, "");
  for (const char* name : {"windows-1251", "KOI8-R", "ISO-8859-5", "ISO-8859-15"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [name](const auto& e) { return std::string(e.name) == name; }));
  }
  for (const auto& e : list) EXPECT_TRUE(platform::EncodingKnown(e.name)) << e.name;
}

}  // namespace
