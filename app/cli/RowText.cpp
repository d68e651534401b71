#include "RowText.h"

#include <cstdio>
#include <cstring>

#include "NumText.h"

const char* const kRowHeads[kRowColumns] = {"Site", "Url", "Host", "Size", "Date", "Requests"};
const char* const kCsvHeads[kRowColumns] = {"site", "url", "host", "size", "date", "requests"};

namespace {

std::string Grouped(const char* digits) {
  // Digits in groups of three from the right; the sign stays in front.
  std::string_view in(digits);
  std::string out;
  if (!in.empty() && in[0] == '-') {
    out += '-';
    in.remove_prefix(1);
  }
  for (size_t i = 0; i < in.size(); ++i) {
    if (i > 0 && (in.size() - i) % 3 == 0) out += ',';
    out += in[i];
  }
  return out;
}

bool DaysInMonthOk(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Exactly n digits at text[at...]; answers the value or -1.
int Digits(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return -1;
  int value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string SizeText(int64_t size, const RowTextOptions& options) {
  char text[40];
  if (options.humanSizes && !options.exact) return SizeToHuman(size, text, sizeof text);
  IntToText(size, text, 10, sizeof text);
  return options.exact ? std::string(text) : Grouped(text);
}

std::string CountText(uint64_t count, const RowTextOptions& options) {
  const std::string digits = std::to_string(count);
  return options.exact ? digits : Grouped(digits.c_str());
}

std::string DateText(const TimeInfo& time, bool isoDates) {
  if (time.IsEmpty()) return std::string();  // a record without a time: nothing to show
  char text[40];
  return time.Format(text, sizeof text, isoDates ? "%Y-%m-%d %H:%M:%S" : nullptr);
}

RowTexts TextsOf(const RowData& row, const RowTextOptions& options) {
  RowTexts t;
  auto shown = [&options](std::string_view text) { return options.text ? options.text(text) : std::string(text); };
  t.field[rcSite] = shown(row.site);
  t.field[rcUrl] = options.collapsed || row.aggregate ? std::string("<ALL>") : shown(row.url);
  t.field[rcHost] = options.hostText ? options.hostText(shown(row.host)) : shown(row.host);
  t.field[rcSize] = SizeText(row.size, options);
  t.field[rcDate] = DateText(row.time, options.isoDates);
  t.field[rcRequests] = CountText(row.requests, options);
  return t;
}

void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvLine(std::string& out, const std::string* fields, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += '\n';
}

void AppendTsvLine(std::string& out, const std::string* fields, int count) {
  for (int i = 0; i < count; ++i) {
    if (i) out += '\t';
    // An aggregate's URLs are separated by CR LF: they stay on the row, one blank apart.
    bool blank = false;
    for (char c : fields[i]) {
      if (c == '\t' || c == '\r' || c == '\n') {
        if (!blank) out += ' ';
        blank = true;
        continue;
      }
      blank = false;
      out += c;
    }
  }
  out += '\n';
}

std::string CsvHeaderLine() {
  std::string heads[kRowColumns];
  for (int i = 0; i < kRowColumns; ++i) heads[i] = kCsvHeads[i];
  std::string out;
  AppendCsvLine(out, heads, kRowColumns);
  return out;
}

std::string TsvHeaderLine() {
  std::string heads[kRowColumns];
  for (int i = 0; i < kRowColumns; ++i) heads[i] = kRowHeads[i];
  std::string out;
  AppendTsvLine(out, heads, kRowColumns);
  return out;
}

bool ParseRangeTime(std::string_view text, bool endOfRange, TimeInfo& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // YYYY-MM-DD
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  if (year < 1 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-') return false;
  if (!DaysInMonthOk(year, month, day)) return false;
  TimeInfo t;
  t.year = uint16_t(year);
  t.month = uint16_t(month);
  t.day = uint16_t(day);
  int hour = endOfRange ? 23 : 0, minute = endOfRange ? 59 : 0, second = endOfRange ? 59 : 0;
  if (text.size() > 10) {
    // [ T]HH:MM[:SS]
    if (text[10] != ' ' && text[10] != 'T') return false;
    size_t at = 11;
    while (at < text.size() && text[at] == ' ') ++at;
    hour = Digits(text, at, 2);
    minute = Digits(text, at + 3, 2);
    if (hour < 0 || minute < 0 || text[at + 2] != ':') return false;
    if (text.size() == at + 5) {
      second = endOfRange ? 59 : 0;
    } else {
      second = Digits(text, at + 6, 2);
      if (second < 0 || text[at + 5] != ':' || text.size() != at + 8) return false;
    }
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  t.hour = uint16_t(hour);
  t.minute = uint16_t(minute);
  t.second = uint16_t(second);
  out = t;
  return true;
}

std::string RangeTimeText(const TimeInfo& time, bool endOfRange) {
  if (time.IsEmpty()) return {};
  char text[40];
  const bool seconds = time.second != (endOfRange ? 59 : 0);
  snprintf(text, sizeof text, seconds ? "%04u-%02u-%02u %02u:%02u:%02u" : "%04u-%02u-%02u %02u:%02u",
           unsigned(time.year), unsigned(time.month), unsigned(time.day), unsigned(time.hour), unsigned(time.minute),
           unsigned(time.second));
  return text;
}
