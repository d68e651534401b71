// The bytes of RowBinary values, without a server (ServerRoundTripTest
// inserts them into one and reads them back).
#include "RowBinary.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace std::string_literals;

namespace {

std::string Bytes(void (*write)(RowBinaryWriter&)) {
  std::string out;
  RowBinaryWriter w(out);
  write(w);
  return out;
}

TEST(RowBinary, IntegersAreLittleEndianInTheirWidth) {
  struct Case {
    const char* what;
    void (*write)(RowBinaryWriter&);
    std::string bytes;
  } cases[] = {
      {"UInt8 0", [](RowBinaryWriter& w) { w.UInt8(0); }, "\x00"s},
      {"UInt8 255", [](RowBinaryWriter& w) { w.UInt8(255); }, "\xff"s},
      {"UInt16 0x1234", [](RowBinaryWriter& w) { w.UInt16(0x1234); }, "\x34\x12"s},
      {"UInt32 0x12345678", [](RowBinaryWriter& w) { w.UInt32(0x12345678); }, "\x78\x56\x34\x12"s},
      {"UInt64 0x0102030405060708", [](RowBinaryWriter& w) { w.UInt64(0x0102030405060708ull); },
       "\x08\x07\x06\x05\x04\x03\x02\x01"s},
      {"UInt64 max", [](RowBinaryWriter& w) { w.UInt64(UINT64_MAX); }, std::string(8, '\xff')},
      {"Int8 -1", [](RowBinaryWriter& w) { w.Int8(-1); }, "\xff"s},
      {"Int16 -2", [](RowBinaryWriter& w) { w.Int16(-2); }, "\xfe\xff"s},
      {"Int32 -2", [](RowBinaryWriter& w) { w.Int32(-2); }, "\xfe\xff\xff\xff"s},
      {"Int64 -1", [](RowBinaryWriter& w) { w.Int64(-1); }, std::string(8, '\xff')},
      {"Int64 min", [](RowBinaryWriter& w) { w.Int64(INT64_MIN); }, "\x00\x00\x00\x00\x00\x00\x00\x80"s},
      {"Int64 1", [](RowBinaryWriter& w) { w.Int64(1); }, "\x01\x00\x00\x00\x00\x00\x00\x00"s},
      {"Null", [](RowBinaryWriter& w) { w.Null(); }, "\x01"s},
      {"NotNull UInt16 7", [](RowBinaryWriter& w) { w.NotNull(); w.UInt16(7); }, "\x00\x07\x00"s},
      {"a row", [](RowBinaryWriter& w) { w.UInt8(1); w.String("ab"); w.UInt32(2); }, "\x01\x02" "ab\x02\x00\x00\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Bytes(c.write), c.bytes);
  }
}

// The length before a string is LEB128: seven bits a byte, low first, the
// high bit set on every byte but the last.
TEST(RowBinary, StringLengthPrefix) {
  struct Case {
    size_t length;
    std::string prefix;
  } cases[] = {
      {0, "\x00"s},        {1, "\x01"s},         {127, "\x7f"s},          {128, "\x80\x01"s},
      {300, "\xac\x02"s},  {16383, "\xff\x7f"s}, {16384, "\x80\x80\x01"s}, {1000000, "\xc0\x84\x3d"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string s(c.length, 'x');
    if (!s.empty()) s[0] = '\0';  // the bytes go as they are, NUL too
    std::string out;
    RowBinaryWriter(out).String(s);
    EXPECT_EQ(out, c.prefix + s);
  }
}

// Against the C library's own count of the days of every date the server
// holds.
TEST(RowBinary, DaysFromCivilAgreesWithTimegm) {
  for (int year = 1970; year <= kLastDateYear; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 15, 28}) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        ASSERT_EQ(DaysFromCivil(year, month, day) * 86400, int64_t(timegm(&t))) << year << "-" << month << "-" << day;
      }
    }
  }
  EXPECT_EQ(DaysFromCivil(1969, 12, 31), -1);
  EXPECT_EQ(DaysFromCivil(2000, 3, 1) - DaysFromCivil(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(DaysFromCivil(1900, 3, 1) - DaysFromCivil(1900, 2, 28), 1);  // 1900 is not
}

TEST(RowBinary, DatesInsideTheServersRangeOnly) {
  struct Case {
    int year, month, day;
    bool ok;
    std::string bytes;
  } cases[] = {
      {1970, 1, 1, true, "\x00\x00"s},
      {1970, 1, 2, true, "\x01\x00"s},
      {2024, 2, 29, true, "\x46\x4d"s},   // 19782
      {2105, 12, 31, true, "\x08\xc2"s},  // 49672, the server's last day
      {1969, 12, 31, false, ""},
      {2106, 1, 1, false, ""},
      {2023, 2, 29, false, ""},
      {2100, 2, 29, false, ""},
      {2023, 4, 31, false, ""},
      {2023, 0, 1, false, ""},
      {2023, 13, 1, false, ""},
      {2023, 1, 0, false, ""},
      {2023, 1, 32, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    std::string out = "x";
    EXPECT_EQ(RowBinaryWriter(out).Date(c.year, c.month, c.day), c.ok);
    EXPECT_EQ(out, "x" + c.bytes);  // nothing written for a refused day
  }
  std::string out;
  RowBinaryWriter w(out);
  EXPECT_FALSE(w.DateDays(-1));
  EXPECT_FALSE(w.DateDays(49673));
  EXPECT_TRUE(w.DateDays(49672));
  EXPECT_EQ(out, "\x08\xc2"s);
}

TEST(RowBinary, DateTimeInsideTheServersRangeOnly) {
  struct Case {
    int64_t seconds;
    bool ok;
    std::string bytes;
  } cases[] = {
      {0, true, "\x00\x00\x00\x00"s},
      {1700000000, true, "\x00\xf1\x53\x65"s},
      {kLastDateTime, true, "\x7f\xdd\xce\xff"s},
      {-1, false, ""},
      {kLastDateTime + 1, false, ""},
      {int64_t(UINT32_MAX), false, ""},
      {int64_t(1) << 40, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::string out = "x";
    EXPECT_EQ(RowBinaryWriter(out).DateTime(c.seconds), c.ok);
    EXPECT_EQ(out, "x" + c.bytes);
  }
  // The last second is the last of the last day.
  EXPECT_EQ(kLastDateTime, DaysFromCivil(kLastDateYear, 12, 31) * 86400 + 86399);
}

}  // namespace
