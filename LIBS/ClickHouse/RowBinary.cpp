#include "RowBinary.h"

// Howard Hinnant's days_from_civil: exact for every year, no tables.
int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = int64_t(year) - (month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

void RowBinaryWriter::String(std::string_view s) {
  uint64_t n = s.size();
  do {
    auto byte = static_cast<uint8_t>(n & 0x7F);
    n >>= 7;
    if (n) byte |= 0x80;
    out_ += static_cast<char>(byte);
  } while (n);
  out_.append(s.data(), s.size());
}

bool RowBinaryWriter::DateDays(int64_t days) {
  static const int64_t kLastDay = DaysFromCivil(kLastDateYear, 12, 31);
  if (days < 0 || days > kLastDay) return false;
  UInt16(static_cast<uint16_t>(days));
  return true;
}

bool RowBinaryWriter::Date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  return DateDays(DaysFromCivil(year, month, day));
}

bool RowBinaryWriter::DateTime(int64_t secondsSinceEpoch) {
  if (secondsSinceEpoch < 0 || secondsSinceEpoch > kLastDateTime) return false;
  UInt32(static_cast<uint32_t>(secondsSinceEpoch));
  return true;
}
