#include "SquidCombinedReader.h"

#include <cstring>

#include "SquidReader.h"

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  return p;
}

// At least one blank, then the next character.
bool Separator(const char*& p, const char* end) {
  if (p == end || !IsBlank(*p)) return false;
  p = SkipBlanks(p, end);
  return true;
}

// A word: the characters up to the next blank.
std::string_view Word(const char*& p, const char* end) {
  const char* start = p;
  while (p < end && !IsBlank(*p)) ++p;
  return std::string_view(start, size_t(p - start));
}

// Two decimal digits at text[at].
bool Two(std::string_view text, size_t at, int& value) {
  if (!IsDigit(text[at]) || !IsDigit(text[at + 1])) return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

constexpr const char* kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int month, int day) {
  y -= month <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                     // [0, 399]
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // [0, 146096]
  return era * 146097 + doe - 719468;
}

// A number the way the bytes field holds one: an optional sign and digits,
// saturated at the 64-bit limits as the native reader's numbers are.
bool WholeNumber(std::string_view word, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    negative = word[0] == '-';
    i = 1;
  }
  if (i == word.size()) return false;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  bool overflow = false;
  for (; i < word.size(); ++i) {
    if (!IsDigit(word[i])) return false;
    const unsigned d = unsigned(word[i] - '0');
    if (overflow || v > (limit - d) / 10)
      overflow = true;
    else
      v = v * 10 + d;
  }
  if (overflow)
    value = negative ? INT64_MIN : INT64_MAX;
  else
    value = negative ? int64_t(0 - v) : int64_t(v);
  return true;
}

// A quoted field from the opening quote at p: up to the next quote that no
// backslash escapes. False when it does not close.
bool Quoted(const char*& p, const char* end, std::string_view& text) {
  const char* start = ++p;
  while (p < end && *p != '"') p += *p == '\\' && p + 1 < end ? 2 : 1;
  if (p >= end) return false;
  text = std::string_view(start, size_t(p - start));
  ++p;
  return true;
}

// The tail word "result:hierarchy": letters, digits and "_" on either side.
bool Tail(std::string_view word, std::string_view& result, std::string_view& hierarchy) {
  const size_t colon = word.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    const bool ok = i == colon || c == '_' || IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  result = word.substr(0, colon);
  hierarchy = word.substr(colon + 1);
  return true;
}

std::string_view Cut(std::string_view text, int capacity) {
  return text.size() < size_t(capacity) ? text : text.substr(0, size_t(capacity - 1));
}

}  // namespace

bool ParseHttpdTime(std::string_view t, int64_t& seconds) {
  // dd/Mon/yyyy:HH:MM:SS +hhmm
  // 0123456789012345678901234
  if (t.size() != 26 || t[2] != '/' || t[6] != '/' || t[11] != ':' || t[14] != ':' || t[17] != ':' ||
      t[20] != ' ' || (t[21] != '+' && t[21] != '-'))
    return false;
  int day, hour, minute, second, zoneHours, zoneMinutes, century, years;
  if (!Two(t, 0, day) || !Two(t, 7, century) || !Two(t, 9, years) || !Two(t, 12, hour) || !Two(t, 15, minute) ||
      !Two(t, 18, second) || !Two(t, 22, zoneHours) || !Two(t, 24, zoneMinutes))
    return false;
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    const char* name = kMonths + 3 * m;
    if (Lower(t[3]) == name[0] && Lower(t[4]) == name[1] && Lower(t[5]) == name[2]) {
      month = m + 1;
      break;
    }
  }
  const int year = century * 100 + years;
  // Second 60 is a leap second; it counts as the first second of the next minute.
  if (month == 0 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 60 ||
      zoneHours > 23 || zoneMinutes > 59)
    return false;
  const int64_t zone = (zoneHours * 3600 + zoneMinutes * 60) * (t[21] == '-' ? -1 : 1);
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - zone;
  return true;
}

bool IsDirectHierarchyCode(std::string_view h) {
  if (h.starts_with("TIMEOUT_")) h.remove_prefix(8);
  if (h.starts_with("HIER_")) h.remove_prefix(5);
  return h == "DIRECT";
}

CombinedScan ScanCombinedLine(const char* begin, const char* end, CombinedFields& out) {
  if (const void* nul = std::memchr(begin, 0, size_t(end - begin))) end = static_cast<const char*>(nul);
  if (const void* nl = std::memchr(begin, '\n', size_t(end - begin))) end = static_cast<const char*>(nl);
  if (end > begin && end[-1] == '\r') --end;
  out = CombinedFields();

  const char* p = SkipBlanks(begin, end);
  out.client = Word(p, end);
  if (out.client.empty() || p == end) return csNone;
  // The ident and user fields lie between the client and the date; Squid
  // %-encodes a "[" in them, so the first one opens the date.
  const char* open = static_cast<const char*>(std::memchr(p, '[', size_t(end - p)));
  if (!open || !IsBlank(open[-1])) return csNone;
  const char* close = static_cast<const char*>(std::memchr(open, ']', size_t(end - open)));
  if (!close || !ParseHttpdTime(std::string_view(open + 1, size_t(close - open - 1)), out.seconds)) return csNone;

  // "METHOD URL HTTP/x.y"
  p = close + 1;
  if (!Separator(p, end) || p == end || *p != '"') return csTimeOnly;
  ++p;
  const char* start = p;
  while (p < end && !IsBlank(*p) && *p != '"') ++p;
  out.method = std::string_view(start, size_t(p - start));
  if (out.method.empty() || !Separator(p, end)) return csTimeOnly;
  out.url = Word(p, end);
  if (out.url.empty()) return csTimeOnly;
  if (out.url.back() == '"' && (p == end || IsBlank(*p)) && out.url.size() > 1) {
    out.url.remove_suffix(1);  // a request without a protocol
  } else {
    if (!Separator(p, end)) return csTimeOnly;
    out.protocol = Word(p, end);
    if (out.protocol.empty() || out.protocol.back() != '"') return csTimeOnly;
    out.protocol.remove_suffix(1);
  }

  if (!Separator(p, end)) return csTimeOnly;
  out.status = Word(p, end);
  int64_t status;
  if (out.status != "-" && !WholeNumber(out.status, status)) return csTimeOnly;
  if (!Separator(p, end)) return csTimeOnly;
  std::string_view bytes = Word(p, end);
  if (bytes == "-")
    out.bytes = 0;
  else if (!WholeNumber(bytes, out.bytes))
    return csTimeOnly;

  // combined: "referer" "agent"
  p = SkipBlanks(p, end);
  const char* quotedFrom = p;
  std::string_view* quoted[2] = {&out.referer, &out.agent};
  bool clean = true;
  for (std::string_view* field : quoted) {
    if (p == end || *p != '"') break;
    if (!Quoted(p, end, *field) || (p < end && !IsBlank(*p))) {
      clean = false;
      break;
    }
    p = SkipBlanks(p, end);
  }
  // Squid's tail; what follows it (headers with log_mime_hdrs) is not read.
  if (clean) {
    std::string_view word = Word(p, end);
    out.hasTail = Tail(word, out.result, out.hierarchy);
    if (out.hasTail) return csFields;
  }
  // Squid writes a referer or agent as it came, a raw quote and all, so the
  // quotes may not pair up; its tail is then the line's last word, right
  // after the quote that closes the agent.
  if (quotedFrom < end && *quotedFrom == '"') {
    const char* last = end;
    while (last > quotedFrom && IsBlank(last[-1])) --last;
    const char* first = last;
    while (first > quotedFrom && !IsBlank(first[-1])) --first;
    const char* before = first;
    while (before > quotedFrom && IsBlank(before[-1])) --before;
    if (before < first && before > quotedFrom + 1 && before[-1] == '"')
      out.hasTail = Tail(std::string_view(first, size_t(last - first)), out.result, out.hierarchy);
  }
  return csFields;
}

LineVerdict ParseCombinedPiece(const char* begin, const char* end, const ReadOptions& options, LineRecord& out,
                               TimeInfo& lineTime, LocalTimeCache& times) {
  CombinedFields f;
  const CombinedScan scan = ScanCombinedLine(begin, end, f);
  if (scan == csNone) {
    lineTime.Clear();
    return lvUnreadable;
  }
  // As the native reader's times: 0 is the empty time.
  times.FromTime(time_t(f.seconds), lineTime);
  if (scan != csFields) return lvUnreadable;
  if (f.hasTail && !options.allRequests && !IsDirectHierarchyCode(f.hierarchy)) return lvNotDirect;
  std::string_view site, path;
  SplitSquidUrl(f.url, site, path);
  out.site = Cut(site, kSiteCapacity);
  out.url = path;
  out.host = Cut(f.client, kHostCapacity);
  out.size = f.bytes;
  out.time = lineTime;
  return options.InTimeRange(out.time) ? lvAccepted : lvOutOfRange;
}

void ReadSquidCombinedLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                          const RecordCallback& onRecord) {
  ReadRequest request;
  request.path = path ? path : "";
  request.format = kFormatSquidCombined;
  request.onRecord = onRecord;
  ReadLog(owner, operation, period, request);
}
