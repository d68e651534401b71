#pragma once
// Rows in ClickHouse's RowBinary format, the body of an
// INSERT INTO t FORMAT RowBinary: the values of a row in column order, each
// little-endian and without separators, nothing between rows. The writer
// knows no schema: the caller writes each column with the call of its type.
//
//   UInt8..UInt64, Int8..Int64  the integer in its width
//   String                      LEB128 length, then the bytes (also
//                               LowCardinality(String), which 18.16 only
//                               creates with allow_experimental_low_cardinality_type=1)
//   Date                        UInt16 days since 1970-01-01
//   DateTime                    UInt32 seconds since 1970-01-01 00:00:00 UTC
//   Nullable(T)                 Null(), or NotNull() then the value
// The server shows day 0 and second 0 as 0000-00-00 (00:00:00), its "no
// date"; its calendar ends with 2105, so later days and seconds would be
// stored but shown and grouped as wrong dates: the writer refuses them.
#include <cstdint>
#include <string>
#include <string_view>

// The last day and second the server's Date and DateTime show as they are:
// 2105-12-31 (23:59:59 UTC).
inline constexpr int kLastDateYear = 2105;
inline constexpr int64_t kLastDateTime = 4291747199;

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (negative before it); month 1..12, day 1..31, not checked against the month.
int64_t DaysFromCivil(int year, int month, int day);

class RowBinaryWriter {
 public:
  // Appends to out, which the caller sends and clears between batches.
  explicit RowBinaryWriter(std::string& out) : out_(out) {}

  void UInt8(uint8_t v) { Put(v); }
  void UInt16(uint16_t v) { Put(v); }
  void UInt32(uint32_t v) { Put(v); }
  void UInt64(uint64_t v) { Put(v); }
  void Int8(int8_t v) { Put(static_cast<uint8_t>(v)); }
  void Int16(int16_t v) { Put(static_cast<uint16_t>(v)); }
  void Int32(int32_t v) { Put(static_cast<uint32_t>(v)); }
  void Int64(int64_t v) { Put(static_cast<uint64_t>(v)); }
  void String(std::string_view s);

  // A Date from its days since 1970-01-01; false, with nothing written, for
  // a day before 1970-01-01 or after the last one the server holds.
  bool DateDays(int64_t days);
  // A Date from a calendar day; false, with nothing written, for an
  // impossible one (month 13, 31 April, 29 February of a common year) or one
  // outside 1970-01-01..2105-12-31.
  bool Date(int year, int month, int day);
  // A DateTime; false, with nothing written, outside 1970-01-01 00:00:00 to
  // 2105-12-31 23:59:59 UTC.
  bool DateTime(int64_t secondsSinceEpoch);

  // A Nullable column: NULL, or the marker before its value.
  void Null() { out_ += '\x01'; }
  void NotNull() { out_ += '\x00'; }

  std::string& Out() { return out_; }

 private:
  template <typename T>
  void Put(T v) {
    char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_.append(bytes, sizeof(T));
  }

  std::string& out_;
};
