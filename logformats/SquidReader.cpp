#include "SquidReader.h"

#include <array>
#include <cinttypes>
#include <cstring>
#include <memory>


namespace {

// Character classes as the C locale's isspace and isdigit see them.
constexpr uint8_t kSpace = 1;
constexpr uint8_t kDigit = 2;
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[size_t(c)] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = kDigit;
  return t;
}();

inline bool IsSpace(char c) { return kClass[uint8_t(c)] & kSpace; }
inline bool IsDigit(char c) { return kClass[uint8_t(c)] & kDigit; }

inline const char* SkipSpace(const char* p, const char* end) {
  while (p < end && IsSpace(*p)) ++p;
  return p;
}

// A %d or %lld conversion: white space, an optional sign, at least one digit.
// The value is what strtol answers: saturated at the 64-bit limits.
[[gnu::always_inline]] inline bool ScanNumber(const char*& p, const char* end, int64_t& value) {
  p = SkipSpace(p, end);
  if (p == end) return false;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !IsDigit(*p)) return false;
  const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  uint64_t v = 0;
  bool overflow = false;
  do {
    unsigned d = unsigned(*p - '0');
    if (overflow || v > (limit - d) / 10)
      overflow = true;
    else
      v = v * 10 + d;
    ++p;
  } while (p < end && IsDigit(*p));
  if (overflow)
    value = negative ? INT64_MIN : INT64_MAX;
  else
    value = negative ? int64_t(0 - v) : int64_t(v);
  return true;
}

// %d: the long that strtol answers, stored into an int (kept modulo 2^32).
[[gnu::always_inline]] inline bool ScanInt(const char*& p, const char* end, int32_t& value) {
  int64_t v;
  if (!ScanNumber(p, end, v)) return false;
  value = int32_t(v);
  return true;
}

// The first character at or after p that is white space, or end.
inline const char* WordEnd(const char* p, const char* end) {
  // Eight characters at a time: a byte below 0x21 (white space is among
  // them) sets its high bit here; the lowest such bit is exact.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t low = (x - 0x21 * kOnes) & ~x & (0x80 * kOnes);
    if (!low) {
      p += 8;
      continue;
    }
    p += __builtin_ctzll(low) / 8;
    if (IsSpace(*p)) return p;
    ++p;  // a control character inside the word
  }
  while (p < end && !IsSpace(*p)) ++p;
  return p;
}

// %s: white space, then at least one other character.
[[gnu::always_inline]] inline bool ScanWord(const char*& p, const char* end, std::string_view& word) {
  p = SkipSpace(p, end);
  if (p == end) return false;
  const char* start = p;
  p = WordEnd(p, end);
  word = std::string_view(start, size_t(p - start));
  return true;
}

// The shape of the hierarchy field: a code of capitals, digits and "_", then
// "/" and the peer (HIER_DIRECT/10.0.0.1, NONE/-).
[[gnu::always_inline]] inline bool HierarchyShaped(std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '/') return i > 0;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return false;
}

// The ten conversions over [begin, end), which holds no NUL.
bool ScanFields(const char* begin, const char* end, SquidFields& out) {
  const char* p = begin;
  if (!ScanNumber(p, end, out.seconds)) return false;
  if (p == end || *p != '.') return false;
  ++p;
  if (!(ScanInt(p, end, out.millis) && ScanInt(p, end, out.elapsed) && ScanWord(p, end, out.client) &&
        ScanWord(p, end, out.code) && ScanNumber(p, end, out.bytes) && ScanWord(p, end, out.method) &&
        ScanWord(p, end, out.url) && ScanWord(p, end, out.ident) && ScanWord(p, end, out.hierarchy)))
    return false;
  // Most lines are direct fetches, whose hierarchy has the shape for sure.
  if (IsDirectHierarchy(out.hierarchy) || HierarchyShaped(out.hierarchy)) return true;
  // A user name with blanks in it: the hierarchy is further on.
  const char* userEnd = out.hierarchy.data() + out.hierarchy.size();
  std::string_view word;
  while (ScanWord(p, end, word)) {
    if (HierarchyShaped(word)) {
      out.ident = std::string_view(out.ident.data(), size_t(userEnd - out.ident.data()));
      out.hierarchy = word;
      break;
    }
    userEnd = word.data() + word.size();
  }
  return true;
}

const char* ClipAtNul(const char* begin, const char* end) {
  const void* nul = std::memchr(begin, 0, size_t(end - begin));
  return nul ? static_cast<const char*>(nul) : end;
}

// Seconds since 1970 from a line that begins with "%lld.%d", whatever follows.
bool ScanLineSeconds(const char* begin, const char* end, int64_t& seconds) {
  const char* p = begin;
  int32_t millis;
  if (!ScanNumber(p, end, seconds) || p == end || *p != '.') return false;
  ++p;
  return ScanInt(p, end, millis);
}

std::string_view Cut(std::string_view text, int capacity) {
  return text.size() < size_t(capacity) ? text : text.substr(0, size_t(capacity - 1));
}

}  // namespace

bool ScanSquidLine(const char* begin, const char* end, SquidFields& out) {
  return ScanFields(begin, ClipAtNul(begin, end), out);
}

bool IsDirectHierarchy(std::string_view h) {
  // Squid 3 and later write HIER_DIRECT/; a TIMEOUT_ prefix marks a direct
  // fetch after a neighbour did not answer in time.
  if (h.starts_with("TIMEOUT_")) h.remove_prefix(8);
  if (h.starts_with("HIER_")) h.remove_prefix(5);
  return h.starts_with("DIRECT/");
}

void SplitSquidUrl(std::string_view url, std::string_view& site, std::string_view& path) {
  size_t p = url.find('/');
  if (p != std::string_view::npos && p + 1 < url.size() && url[p + 1] == '/') p = url.find('/', p + 2);
  if (p == std::string_view::npos) {
    // An IPv6 address is bracketed whole; its port follows the "]".
    const size_t close = url.starts_with('[') ? url.find(']') : std::string_view::npos;
    site = url.substr(0, url.find(':', close == std::string_view::npos ? 0 : close));
    path = std::string_view();
    return;
  }
  site = url.substr(0, p);
  path = url.substr(0, url.find(':', p)).substr(p + 1);
}

LineVerdict ParseSquidPiece(const char* begin, const char* end, const ReadOptions& options, LineRecord& out,
                            TimeInfo& lineTime, LocalTimeCache& times) {
  end = ClipAtNul(begin, end);
  SquidFields f;
  if (!ScanFields(begin, end, f)) {
    int64_t seconds;
    if (ScanLineSeconds(begin, end, seconds))
      times.FromTime(time_t(seconds), lineTime);
    else
      lineTime.Clear();
    return lvUnreadable;
  }
  times.FromTime(time_t(f.seconds), lineTime);
  if (!options.allRequests && !IsDirectHierarchy(f.hierarchy)) return lvNotDirect;
  std::string_view site, path;
  SplitSquidUrl(f.url, site, path);
  out.site = Cut(site, kSiteCapacity);
  out.url = path;
  out.host = Cut(f.client, kHostCapacity);
  out.size = f.bytes;
  out.time = lineTime;
  return options.InTimeRange(out.time) ? lvAccepted : lvOutOfRange;
}

bool ParseSquidLine(const char* begin, const char* end, UrlInfo& record, LocalTimeCache& times) {
  LineRecord line;
  TimeInfo time;
  if (ParseSquidPiece(begin, end, ReadOptions(), line, time, times) != lvAccepted) return false;
  line.CopyTo(record);
  return true;
}

void ReadSquidLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                  const RecordCallback& onRecord) {
  ReadRequest request;
  request.path = path ? path : "";
  request.format = kFormatSquid;
  request.onRecord = onRecord;
  ReadLog(owner, operation, period, request);
}
