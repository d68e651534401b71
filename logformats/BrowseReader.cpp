#include "BrowseReader.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LogReading.h"
#include "parsr.h"

namespace {

constexpr const char* kWeekdayNames[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
constexpr const char* kMonthNames[12] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                         "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};

constexpr const char* kNoEndOfPart = "The end of part not found in string";
// The tokenizer's report of a comment the input ends inside.
constexpr const char* kOpenComment = "End of file reached, but \"*/\" expected";

// White space as the C locale's isspace sees it.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Index of the name of table that the four characters at text spell, letter
// case aside; -1 when none does.
int MatchName(const char* text, const char* const* table, int count) {
  for (int i = 0; i < count; ++i) {
    const char* name = table[i];
    if (Lower(text[0]) == Lower(name[0]) && Lower(text[1]) == Lower(name[1]) &&
        Lower(text[2]) == Lower(name[2]) && text[3] == name[3])
      return i;
  }
  return -1;
}

// A %<width>d conversion as sscanf does it: white space (not counted in the
// width), an optional sign, then at least one digit, all within width.
bool ScanNumber(const char*& p, int width, int& value) {
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
    --width;
  }
  int v = 0;
  int digits = 0;
  for (; width > 0 && IsDigit(*p); --width, ++p, ++digits) v = v * 10 + (*p - '0');
  if (digits == 0) return false;
  value = negative ? -v : v;
  return true;
}

// An ordinary format character: the next input character must be it.
bool ScanLiteral(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

// One field's characters, zero-terminated, of any length; its room only grows.
struct Field {
  std::vector<char> room = std::vector<char>(1024);
  const char* Text() const { return room.data(); }
};

// Reads up to delimiter into field, whole; a line end or the end of the
// input first is an error. The line end is left unread, so that the next
// line is still a line of its own.
template <class P>
void ReadUntil(P& parser, char delimiter, Field& field) {
  char* out = field.room.data();
  size_t n = 0, room = field.room.size() - 1;
  for (;;) {
    char c = parser.GetChar();
    if (c == delimiter) break;
    if (c == '\n') {
      parser.UngetChar();
      throw MyString(kNoEndOfPart);
    }
    if (c == 0) throw MyString(kNoEndOfPart);
    if (n == room) {
      field.room.resize(field.room.size() * 2);
      out = field.room.data();
      room = field.room.size() - 1;
    }
    out[n++] = c;
  }
  out[n] = 0;
}

// The size field as a signed 64-bit decimal: leading white space, a sign,
// digits up to the first other character; saturated like strtoll. 0 when it
// does not start with a number.
int64_t ParseSize(const char* s) {
  while (IsSpace(*s)) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  for (; IsDigit(*s); ++s) {
    unsigned d = unsigned(*s - '0');
    if (v > (limit - d) / 10) return negative ? INT64_MIN : INT64_MAX;
    v = v * 10 + d;
  }
  return negative ? int64_t(0 - v) : int64_t(v);
}

// Expect of one character, without the text Expect answers.
template <class P>
void ExpectChar(P& parser, char c) {
  if (parser.NextSignificant() == c) return;
  char text[2] = {c, 0};
  MyString message("Expected \"");
  message.Append(text);
  message.Append("\"");
  throw message;
}

void SetLineError(MyString& error, const MyString& message, const CTParserBase& parser) {
  char numbers[80];
  snprintf(numbers, sizeof numbers, "\"\nIn file line: %d\nIn file pos: %d\n", parser.Line(), parser.Column());
  error = "Error: \"";
  error.Append(message.Text());
  error.Append(numbers);
}

// Steps 2 to 12 of a line; raises on a malformed one. A line that is to be
// dropped silently is still read on to its time field, so that its time is
// known (lineTime; left alone when the time does not read); a fault after
// the point where it was dropped does not make it malformed.
template <class P>
bool ParseFields(UrlInfo& record, P& parser, Field& field, TimeInfo* lineTime) {
  bool drop = false;
  const char* buffer = nullptr;
  try {
    ExpectChar(parser, '"');
    ReadUntil(parser, '"', field);
    buffer = field.Text();

    // A known scheme is passed over together with the separators and digits
    // after it.
    const char* s = buffer;
    bool scheme = false;
    if (std::strncmp(s, "ftp", 3) == 0 && (s[3] == ':' || s[3] == '/')) {
      s += 3;
      scheme = true;
    } else if (std::strncmp(s, "http", 4) == 0 && (s[4] == ':' || s[4] == '/')) {
      s += 4;
      scheme = true;
    }
    if (scheme)
      while (*s && std::strchr(":/\\0123456789", *s)) ++s;
    if (!*s) {
      if (!lineTime) return false;
      drop = true;
    } else {
      const char* slash = std::strchr(s, '/');
      const char* siteEnd = slash ? slash : s + std::strlen(s);
      // A bracketed IPv6 address stays whole; the port follows its "]".
      const char* portFrom = s;
      if (*s == '[')
        if (const void* close = std::memchr(s, ']', size_t(siteEnd - s))) portFrom = static_cast<const char*>(close);
      if (const void* colon = std::memchr(portFrom, ':', size_t(siteEnd - portFrom)))
        siteEnd = static_cast<const char*>(colon);
      record.site.Assign(s, int(siteEnd - s));
      record.url.Assign(slash ? slash + 1 : "");
    }

    ExpectChar(parser, ',');
    if (!drop && (record.site.IsEmpty() || record.url.IsEmpty() || std::strcmp(record.site.Text(), "*") == 0)) {
      if (!lineTime) return false;
      drop = true;
    }

    ReadUntil(parser, ',', field);
    buffer = field.Text();
    if (!drop) record.host = buffer;
    if (!drop && std::strcmp(buffer, "0.0.0.0") == 0) {
      if (!lineTime) return false;
      drop = true;
    }

    ReadUntil(parser, ',', field);
    buffer = field.Text();
    int64_t size = ParseSize(buffer);
    if (!drop) record.size = size;
    if (!drop && size == 0) {
      if (!lineTime) return false;
      drop = true;
    }

    ExpectChar(parser, '"');
    ReadUntil(parser, '"', field);
    buffer = field.Text();
  } catch (const MyString&) {
    if (drop) return false;
    throw;
  }
  UrlInfo timed;
  if (ParseBrowseTime(drop ? timed : record, buffer)) {
    if (lineTime) *lineTime = (drop ? timed : record).time;
    return !drop;
  }
  if (drop) return false;
  MyString message("The string [");
  message.Append(buffer);
  message.Append("] is not valid time string");
  throw message;
}

}  // namespace

bool ParseBrowseTime(UrlInfo& record, const char* text) {
  if (!text || strnlen(text, 25) != 24) return false;
  if (MatchName(text, kWeekdayNames, 7) < 0) return false;
  int month = MatchName(text + 4, kMonthNames, 12) + 1;
  if (month == 0) return false;
  // "%02d %02d:%02d:%02d %4d"; the blanks of the format are covered by the
  // white space every conversion skips first.
  const char* p = text + 8;
  int day, hour, minute, second, year;
  if (!ScanNumber(p, 2, day) || !ScanNumber(p, 2, hour) || !ScanLiteral(p, ':') || !ScanNumber(p, 2, minute) ||
      !ScanLiteral(p, ':') || !ScanNumber(p, 2, second) || !ScanNumber(p, 4, year))
    return false;
  TimeInfo& t = record.time;
  t.year = uint16_t(year);
  t.month = uint16_t(month);
  t.day = uint16_t(day);
  t.hour = uint16_t(hour);
  t.minute = uint16_t(minute);
  t.second = uint16_t(second);
  return true;
}

namespace {

template <class P>
bool ParseLine(UrlInfo& record, P& parser, MyString& error, TimeInfo* lineTime) {
  if (error.Length()) error = "";
  thread_local Field buffer;  // one field at a time
  try {
    if (parser.HasMore() != '"') return false;
    return ParseFields(record, parser, buffer, lineTime);
  } catch (const MyString& message) {
    SetLineError(error, message, parser);
    return false;
  }
}

const char* ClipAtNul(const char* begin, const char* end) {
  const void* nul = std::memchr(begin, 0, size_t(end - begin));
  return nul ? static_cast<const char*>(nul) : end;
}

}  // namespace

bool ParseBrowseLine(UrlInfo& record, CTParser& parser, MyString& error) {
  return ParseLine(record, parser, error, nullptr);
}

// The tokenizer over bytes in memory: one line, or a few joined by a comment.
class BrowseTextParser final : public CTParserBase {
 public:
  BrowseTextParser(const char* begin, const char* end, int64_t firstLine)
      : begin_(begin), at_(begin), end_(ClipAtNul(begin, end)) {
    line_ = int32_t(firstLine > 0 ? firstLine - 1 : 0);
  }
  char GetRawChar() override {
    if (at_ == end_) {
      atEnd_ = true;
      return 0;
    }
    return *at_++;
  }
  bool StepBack() override {
    if (at_ == begin_) return false;
    --at_;
    return true;
  }
  char PeekRaw() override { return at_ < end_ ? *at_ : 0; }
  char GetChar() {
    if (at_ == end_) {
      atEnd_ = true;
      return 0;
    }
    char c = *at_++;
    if (c == '\r' || c == '\n') return TakeChar(c);
    ++column_;
    return c;
  }
  bool AtEnd() const { return atEnd_; }

 private:
  const char* begin_;
  const char* at_;
  const char* end_;
  bool atEnd_ = false;
};

BrowseVerdict ParseBrowseText(const char* begin, const char* end, int64_t lineNumber, UrlInfo& record,
                              TimeInfo& lineTime, MyString& error) {
  lineTime.Clear();
  BrowseTextParser parser(begin, end, lineNumber);
  bool accepted = ParseLine(record, parser, error, &lineTime);
  if (accepted) return bvAccepted;
  // A /* */ comment that the text ends inside may close on a later line.
  if (error.Length() && std::strstr(error.Text(), kOpenComment)) return bvOpenComment;
  return bvSkipped;
}

void ReadBrowseLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                   const RecordCallback& onRecord) {
  ReadRequest request;
  request.path = path ? path : "";
  request.format = kFormatKorvane;
  request.onRecord = onRecord;
  ReadLog(owner, operation, period, request);
}
