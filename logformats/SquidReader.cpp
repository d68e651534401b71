#include "SquidReader.h"

#include <sys/stat.h>

#include <array>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "Errors.h"
#include "MessagePump.h"
#include "Questions.h"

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

// The ten conversions over [begin, end), which holds no NUL.
bool ScanFields(const char* begin, const char* end, SquidFields& out) {
  const char* p = begin;
  if (!ScanInt(p, end, out.seconds)) return false;
  if (p == end || *p != '.') return false;
  ++p;
  return ScanInt(p, end, out.millis) && ScanInt(p, end, out.elapsed) && ScanWord(p, end, out.client) &&
         ScanWord(p, end, out.code) && ScanNumber(p, end, out.bytes) && ScanWord(p, end, out.method) &&
         ScanWord(p, end, out.url) && ScanWord(p, end, out.ident) && ScanWord(p, end, out.hierarchy);
}

const char* ClipAtNul(const char* begin, const char* end) {
  const void* nul = std::memchr(begin, 0, size_t(end - begin));
  return nul ? static_cast<const char*>(nul) : end;
}

bool ParsePiece(const char* begin, const char* end, UrlInfo& record, LocalTimeCache& times) {
  SquidFields f;
  if (!ScanFields(begin, end, f) || !IsDirectHierarchy(f.hierarchy)) return false;
  std::string_view site, path;
  SplitSquidUrl(f.url, site, path);
  record.site.Assign(site.data(), int(site.size()));
  record.url.Assign(path.data(), int(path.size()));
  record.host.Assign(f.client.data(), int(f.client.size()));
  record.size = f.bytes;
  times.FromTime(f.seconds, record.time);
  return true;
}

// Hands out the input the way fgets with a buffer of kSquidPieceSize + 1
// would: up to and including a line end, or kSquidPieceSize characters.
// A last line without a line end is handed out too.
class PieceReader {
 public:
  explicit PieceReader(FILE* file) : file_(file), buffer_(new char[kCapacity]) {}

  // hasNul: whether the piece holds a NUL (where its text ends).
  bool Next(const char*& begin, const char*& end, bool& hasNul) {
    for (;;) {
      size_t avail = end_ - begin_;
      size_t window = avail < size_t(kSquidPieceSize) ? avail : size_t(kSquidPieceSize);
      const char* start = buffer_.get() + begin_;
      const void* nl = std::memchr(start, '\n', window);
      size_t take = 0;
      if (nl)
        take = size_t(static_cast<const char*>(nl) - start) + 1;
      else if (avail >= size_t(kSquidPieceSize) || eof_)
        take = window;
      if (take == 0 && eof_) return false;
      if (take == 0) {
        Fill();
        continue;
      }
      begin = start;
      end = start + take;
      hasNul = nul_ < begin_ + take;
      begin_ += take;
      position_ += int64_t(take);
      if (nul_ < begin_) nul_ = FindNul(begin_);
      return true;
    }
  }
  // Bytes handed out so far.
  int64_t Position() const { return position_; }

 private:
  static constexpr size_t kCapacity = size_t(1) << 20;
  static constexpr size_t kNone = ~size_t(0);

  size_t FindNul(size_t from) const {
    const void* p = std::memchr(buffer_.get() + from, 0, end_ - from);
    return p ? size_t(static_cast<const char*>(p) - buffer_.get()) : kNone;
  }

  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      if (nul_ != kNone) nul_ -= begin_;
      end_ -= begin_;
      begin_ = 0;
    }
    size_t old = end_;
    size_t got = fread(buffer_.get() + end_, 1, kCapacity - end_, file_);
    end_ += got;
    if (got == 0) eof_ = true;  // end of input, or a read error: stop either way
    if (nul_ == kNone) nul_ = FindNul(old);
  }

  FILE* file_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t nul_ = kNone;  // the first NUL at or after begin_
  int64_t position_ = 0;
  bool eof_ = false;
};

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};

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
    site = url.substr(0, url.find(':'));
    path = std::string_view();
    return;
  }
  site = url.substr(0, p);
  path = url.substr(0, url.find(':', p)).substr(p + 1);
}

bool ParseSquidLine(const char* begin, const char* end, UrlInfo& record, LocalTimeCache& times) {
  return ParsePiece(begin, ClipAtNul(begin, end), record, times);
}

void ReadSquidLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                  const RecordCallback& onRecord) {
  if (!path) path = "";
  std::unique_ptr<FILE, FileCloser> file(fopen(path, "r"));
  if (!file) {
    ErrorMessage(owner, "Error opening source file:\n\"%s\"\nError: %s", path, ErrorText(kErrCurrent));
    return;
  }
  struct stat st;
  int64_t length = fstat(fileno(file.get()), &st) == 0 ? int64_t(st.st_size) : 0;
  UrlInfo record;
  uint64_t count = 0;
  LocalTimeCache times;
  PieceReader in(file.get());

  operation.EnableAbort(true);
  const char* begin;
  const char* end;
  bool hasNul;
  while (in.Next(begin, end, hasNul)) {
    ProcessPendingMessages();
    if (operation.CheckAbort() && AskYesNo(owner, "Terminate loading?")) break;
    if (period.Elapsed()) {
      // A file that grew since it was opened would pass 100.
      int percent = length > 0 ? int(double(in.Position()) * 100.0 / double(length)) : 0;
      operation.SetPercent(percent < 100 ? percent : 100);
      operation.SetText("Loading [%s]...\n\nLoaded: %" PRIu64 " items", path, count);
    }
    if (!ParsePiece(begin, hasNul ? ClipAtNul(begin, end) : end, record, times)) continue;
    ++count;
    if (!onRecord(record)) break;
  }
}
