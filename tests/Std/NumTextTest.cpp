#include "NumText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(NumText, IntToTextRadixAndSign) {
  struct Case {
    int64_t value;
    int radix;
    const char* expect;
  } cases[] = {
      {0, 10, "0"},
      {255, 16, "FF"},
      {-255, 16, "-FF"},
      {35, 36, "Z"},
      {5, 2, "101"},
      {INT64_MIN, 10, "-9223372036854775808"},
      {INT64_MAX, 16, "7FFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    char buf[80];
    EXPECT_STREQ(IntToText(c.value, buf, c.radix, sizeof buf), c.expect);
  }
  char small[3];
  EXPECT_STREQ(IntToText(12345, small, 10, sizeof small), "12") << "cut by the destination size";
}

TEST(NumText, GroupDigits) {
  EXPECT_STREQ(GroupDigits("1234", ','), "1,234");
  EXPECT_STREQ(GroupDigits("123", ','), "123");
  EXPECT_STREQ(GroupDigits("1234567", ' '), "1 234 567");
  EXPECT_STREQ(GroupDigits("123456", ','), "123,456");
  EXPECT_STREQ(GroupDigits("1234", 0), "1234");
  std::string many(80, '9');
  EXPECT_EQ(std::string(GroupDigits(many.c_str(), ',')).size(), 49u);
  EXPECT_EQ(std::string(GroupDigits(many.c_str(), 0)).size(), 49u);
}

TEST(NumText, PrefixedForms) {
  const int32_t def = -77;
  struct Case {
    const char* text;
    int radix;
    uint32_t unsignedExpect;  // PrefixedToUInt32
    int32_t signedExpect;     // PrefixedToInt32
  } cases[] = {
      {"0x1F", 10, 31, 31},
      {"0X1f", 10, 31, 31},
      {"017", 10, 15, 15},
      {"010", 10, 8, 8},
      {"101b", 10, 5, 5},
      {"FFh", 10, 255, 255},
      {"'A", 10, 65, 65},
      {"\"AB", 10, 16706, 16706},
      {"12 ", 10, 12, 12},
      {"1z", 10, 45, def},
      {"0", 10, uint32_t(def), def},
      {"0x", 10, uint32_t(def), def},
      {"", 10, uint32_t(def), def},
      {"   ", 10, uint32_t(def), def},
      {" 12", 10, uint32_t(def), def},
      {"1-2", 10, uint32_t(def), def},
      {"-0x10", 10, uint32_t(def), -16},
      {"-12", 10, uint32_t(def), -12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(PrefixedToUInt32(c.text, c.radix, uint32_t(def)), c.unsignedExpect);
    EXPECT_EQ(PrefixedToInt32(c.text, c.radix, def), c.signedExpect);
  }
  EXPECT_EQ(PrefixedToUInt32(nullptr, 10, 9), 9u);
}

TEST(NumText, WidthsWrapAndPackQuotes) {
  EXPECT_EQ(TextToUInt8("256", 10, 1), 0) << "values wrap at the width";
  EXPECT_EQ(TextToUInt16("65537", 10, 1), 1);
  EXPECT_EQ(TextToUInt32("4294967297", 10, 7), 1u);
  EXPECT_EQ(PrefixedToUInt8("\"AB", 10, 0), uint8_t('A')) << "8 bits hold one character";
  EXPECT_EQ(PrefixedToUInt16("\"ABC", 10, 0), uint16_t(0x4142));
  EXPECT_EQ(PrefixedToUInt32("\"ABCDE", 10, 0), 0x41424344u);
  EXPECT_EQ(TextToInt32("-2147483648", 10, 0), INT32_MIN);
  EXPECT_EQ(TextToInt32("9", 8, 3), 3) << "the signed form refuses a digit beyond the radix";
  EXPECT_EQ(TextToUInt32("9", 8, 3), 9u) << "the unsigned form takes any digit";
  EXPECT_EQ(TextToUInt32("zz", 36, 0), 35u * 36 + 35);
}

TEST(NumText, SizeToHumanRoundsToOneDecimalUnderAHundredUnits) {
  struct Case {
    int64_t value;
    const char* expect;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1587, "1.5 KB"},            // 1.5498 KB
      {1588, "1.6 KB"},            // 1.5508 KB
      {1234567, "1.2 MB"},
      {102348, "99.9 KB"},         // 99.949 KB
      {102349, "100 KB"},          // 99.950 KB rounds up to a whole hundred
      {1048063, "1023 KB"},        // 1023.499 KB
      {1048064, "1.0 MB"},         // 1023.5 KB would show as 1024 KB
      {3221225472, "3.0 GB"},
      {int64_t(5) << 50, "5.0 PB"},
      {-1234567, "-1.2 MB"},
      {INT64_MAX, "8.0 EB"},
      {INT64_MIN, "-8.0 EB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    char buf[32];
    EXPECT_STREQ(SizeToHuman(c.value, buf, sizeof buf), c.expect);
  }
  char small[4];
  EXPECT_STREQ(SizeToHuman(1234567, small, sizeof small), "1.2") << "cut by the destination size";
}
