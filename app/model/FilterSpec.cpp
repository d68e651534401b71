#include "FilterSpec.h"

#include <array>
#include <cstdio>

#include "Collate.h"
#include "PublicSuffix.h"

namespace {

constexpr std::array<const char*, kFilterKindCount> kKindNames = {
    "site", "address", "date", "user", "result", "status", "hour", "hourofday", "domain"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits of text as a number; -1 unless it is 1 to maxDigits digits.
int Number(std::string_view text, size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return -1;
  int n = 0;
  for (char c : text) {
    if (!IsDigit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool DayExists(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  return day <= kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
}

// A day alone: DD-MM-YYYY as TimeInfo::Parse reads it (also "/" and
// two-digit years), or YYYY-MM-DD.
bool ParseDay(std::string_view text, TimeInfo& out) {
  if (text.find(' ') != std::string_view::npos) return false;
  TimeInfo t;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    const int year = Number(text.substr(0, 4), 4), month = Number(text.substr(5, 2), 2),
              day = Number(text.substr(8, 2), 2);
    if (year < 0 || month < 0 || day < 0) return false;
    t.year = uint16_t(year);
    t.month = uint16_t(month);
    t.day = uint16_t(day);
  } else if (!t.Parse(std::string(text).c_str()) || t.hour || t.minute || t.second) {
    return false;
  }
  if (!DayExists(t.year, t.month, t.day)) return false;
  out = TimeInfo();
  out.year = t.year;
  out.month = t.month;
  out.day = t.day;
  return true;
}

std::string DayKey(const TimeInfo& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u-%02u-%04u", unsigned(t.day), unsigned(t.month), unsigned(t.year));
  return buffer;
}

std::string TwoDigits(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", n);
  return buffer;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The shape of a Squid result code: tags of letters and digits joined by
// "_", the first a protocol Squid writes.
bool IsResultCode(std::string_view code) {
  if (code.empty()) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_')) return false;
  std::string protocol;
  for (char c : code.substr(0, code.find('_'))) protocol.push_back(Upper(c));
  return protocol == "TCP" || protocol == "UDP" || protocol == "NONE" || protocol == "ERR" || protocol == "TAG";
}

size_t Labels(std::string_view name) {
  size_t n = 1;
  for (char c : name) n += c == '.';
  return n;
}

}  // namespace

const char* FilterKindName(FilterKind kind) {
  const size_t i = size_t(kind);
  return i < kKindNames.size() ? kKindNames[i] : "site";
}

bool FilterKindFromName(std::string_view name, FilterKind& out) {
  if (name == "day") {
    out = FilterKind::fkDate;
    return true;
  }
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) {
      out = FilterKind(i);
      return true;
    }
  }
  return false;
}

std::string ParseFilterValue(FilterKind kind, std::string_view value, FilterSpec& out) {
  FilterSpec f;
  f.kind = kind;
  f.exclude = out.exclude;
  switch (kind) {
    case FilterKind::fkSite:
    case FilterKind::fkAddress:
      f.text = std::string(value);
      break;
    case FilterKind::fkUser:
      if (value.empty()) return "a user name (\"-\" for none)";
      f.text = std::string(value);
      break;
    case FilterKind::fkDate:
      if (!ParseDay(value, f.time)) return "a day as DD-MM-YYYY or YYYY-MM-DD";
      f.text = DayKey(f.time);
      break;
    case FilterKind::fkHour: {
      const size_t blank = value.rfind(' ');
      const int hour = blank == std::string_view::npos ? -1 : Number(value.substr(blank + 1), 2);
      if (hour < 0 || hour > 23 || !ParseDay(value.substr(0, blank), f.time))
        return "a day and an hour: DD-MM-YYYY HH or YYYY-MM-DD HH";
      f.time.hour = uint16_t(hour);
      f.hour = hour;
      f.text = DayKey(f.time) + " " + TwoDigits(hour);
      break;
    }
    case FilterKind::fkHourOfDay: {
      const int hour = Number(value, 2);
      if (hour < 0 || hour > 23) return "an hour of the day, 0 to 23";
      f.hour = hour;
      f.text = TwoDigits(hour);
      break;
    }
    case FilterKind::fkResult:
      if (ResultClassFromName(value, f.resultClass)) {
        f.byClass = true;
        f.text = ResultClassName(f.resultClass);
      } else if (IsResultCode(value)) {
        for (char c : value) f.text.push_back(Upper(c));
      } else {
        return "a result code (TCP_DENIED) or a class: hit, miss, denied, tunnel, error, unknown";
      }
      break;
    case FilterKind::fkStatus:
      f.status = Number(value, 3);
      if (f.status >= 0) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%03d", f.status);  // as Squid logs it: "000"
        f.text = buffer;
      } else if (StatusClassFromName(value, f.statusClass)) {
        f.byClass = true;
        f.text = StatusClassName(f.statusClass);
      } else {
        return "a status (404) or a class: 1xx, 2xx, 3xx, 4xx, 5xx, 000, other";
      }
      break;
    case FilterKind::fkDomain: {
      f.text = platform::RegistrableDomain(value);
      if (f.text.empty()) return "a registrable domain (example.co.uk)";
      std::string_view name = value;
      if (!name.empty() && name.back() == '.') name.remove_suffix(1);
      const bool address = f.text.front() == '[' || f.text.find_first_not_of("0123456789.") == std::string::npos;
      if (!address && Labels(name) > Labels(f.text))
        return "a registrable domain: " + std::string(value) + " is in " + f.text;
      break;
    }
  }
  out = std::move(f);
  return {};
}

std::string ParseFilter(std::string_view expression, std::string_view option, bool exclude, FilterSpec& out) {
  const size_t eq = expression.find('=');
  FilterKind kind;
  if (eq == std::string_view::npos || !FilterKindFromName(expression.substr(0, eq), kind)) {
    return std::string(option) +
           " takes KIND=VALUE, KIND one of site, address, date, user, result, status, hour, hourofday, domain";
  }
  FilterSpec f;
  f.exclude = exclude;
  const std::string expected = ParseFilterValue(kind, expression.substr(eq + 1), f);
  if (!expected.empty()) return std::string(option) + " " + FilterKindName(kind) + "= takes " + expected;
  out = std::move(f);
  return {};
}

std::string FilterText(const FilterSpec& filter) {
  return std::string(FilterKindName(filter.kind)) + "=" + filter.text;
}

int FilterGroupKind(FilterKind kind) {
  switch (kind) {
    case FilterKind::fkSite: return gkSite;
    case FilterKind::fkAddress: return gkAddress;
    case FilterKind::fkDate: return gkDate;
    default: return 0;
  }
}

bool FilterSpec::MatchesText(std::string_view value) const {
  if (kind == FilterKind::fkDomain) return value == text;
  return platform::CollateCompare(value.data(), value.size(), text.data(), text.size(), false) == 0;
}

bool FilterSpec::MatchesResult(std::string_view code, std::string_view method, int lineStatus) const {
  if (byClass) return ClassifyResult(code, method, lineStatus) == resultClass;
  code = code.substr(0, code.find_first_of("/:"));
  if (code.size() != text.size()) return false;
  for (size_t i = 0; i < code.size(); ++i)
    if (Upper(code[i]) != text[i]) return false;
  return true;
}

bool FilterSpec::MatchesStatus(int lineStatus) const {
  if (byClass) return ClassifyStatus(lineStatus) == statusClass;
  return lineStatus == status;
}

bool FilterSpec::MatchesTime(const TimeInfo& t) const {
  if (t.IsEmpty()) return false;
  switch (kind) {
    case FilterKind::fkDate: return TimeInfo::Compare(t, time, true) == 0;
    case FilterKind::fkHour: return TimeInfo::Compare(t, time, true) == 0 && t.hour == time.hour;
    case FilterKind::fkHourOfDay: return int(t.hour) == hour;
    default: return false;
  }
}
