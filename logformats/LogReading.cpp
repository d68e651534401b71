#include "LogReading.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <vector>

#include "BrowseReader.h"
#include "MessagePump.h"
#include "MyString.h"
#include "Questions.h"
#include "Recovery.h"
#include "SquidCombinedReader.h"
#include "SquidReader.h"

namespace {

std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  size_t first = digits[0] == '-' ? 1 : 0;
  out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The lines of a stream, cut as the reader of a format cuts them.
class LineSource {
 public:
  LineSource(LogStream& in, size_t limit) : in_(in), limit_(limit), buffer_(std::max<size_t>(limit * 2, 1 << 20)) {}

  // The next line (its line end included) or piece; false at the end.
  bool Next(const char*& begin, const char*& end) {
    for (;;) {
      size_t avail = end_ - begin_;
      size_t window = std::min(avail, limit_);
      const char* start = buffer_.data() + begin_;
      const char* stop = buffer_.data() + end_;
      const char* hit = FindLineEnd(start + std::min(scanned_, window), start + window);
      size_t take = 0;
      if (hit) {
        if (*hit == '\r' && hit + 1 == stop && !eof_) {
          // Whether a line feed follows shows only with the next bytes.
          scanned_ = size_t(hit - start);
          Fill();
          continue;
        }
        take = size_t(hit - start) + 1 + (*hit == '\r' && hit + 1 < stop && hit[1] == '\n');
      } else if (avail >= limit_ || eof_) {
        take = window;
      }
      if (take == 0 && eof_) return false;
      if (take == 0) {
        scanned_ = window;
        Fill();
        continue;
      }
      scanned_ = 0;
      begin = start;
      end = start + take;
      begin_ += take;
      consumed_ += int64_t(take);
      return true;
    }
  }
  bool AtEnd() const { return eof_ && begin_ == end_; }
  // Bytes handed out as lines.
  int64_t Consumed() const { return consumed_; }

 private:
  void Fill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    size_t got = in_.Read(buffer_.data() + end_, buffer_.size() - end_);
    end_ += got;
    if (got == 0) eof_ = true;
  }

  LogStream& in_;
  size_t limit_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes of the current line already searched for its end
  int64_t consumed_ = 0;
  bool eof_ = false;
};

}  // namespace

std::string FormatLineCounts(const LineCounts& c) {
  std::string text = "Lines: " + std::to_string(c.read) + " read, " + std::to_string(c.accepted) + " accepted, " +
                     std::to_string(c.Skipped()) + " skipped (" + std::to_string(c.notDirect) +
                     " not fetched directly, " + std::to_string(c.unreadable) + " unreadable";
  if (c.outOfRange) text += ", " + std::to_string(c.outOfRange) + " outside the time range";
  return text + ")";
}

// The counts on two lines, so that they fit the progress window's width.
static std::string ProgressCounts(const LineCounts& c) {
  std::string text = FormatLineCounts(c);
  size_t open = text.find(" (");
  if (open != std::string::npos) text.replace(open, 1, "\n");
  return text;
}

void LineRecord::CopyTo(UrlInfo& record) const {
  record.site.Assign(site.data(), int(site.size()));
  record.url.Assign(url);  // the views hold no NUL
  record.host.Assign(host.data(), int(host.size()));
  record.size = size;
  record.time = time;
}

// ---------------------------------------------------------------- line parser

class LineParser::Impl {
 public:
  LocalTimeCache times;
  UrlInfo browse;  // the browse parse writes a whole record
  MyString error;
  bool openComment = false;
};

LineParser::LineParser(int format, const ReadOptions& options)
    : format_(format == kFormatKorvane || format == kFormatSquidCombined ? format : kFormatSquid),
      options_(options),
      impl_(new Impl) {}

LineParser::~LineParser() = default;

LineVerdict LineParser::Parse(const char* begin, const char* end, LineRecord& out) {
  impl_->openComment = false;
  if (IsCutPiece(format_, std::string_view(begin, size_t(end - begin)))) {
    // A line longer than any record: what a piece of it holds is no record.
    lineTime_.Clear();
    error_.clear();
    return lvUnreadable;
  }
  if (format_ == kFormatSquid) {
    if (!error_.empty()) error_.clear();
    return ParseSquidPiece(begin, end, options_, out, lineTime_, impl_->times);
  }
  if (format_ == kFormatSquidCombined) {
    if (!error_.empty()) error_.clear();
    return ParseCombinedPiece(begin, end, options_, out, lineTime_, impl_->times);
  }
  UrlInfo& r = impl_->browse;
  BrowseVerdict v = ParseBrowseText(begin, end, lineNumber_, r, lineTime_, impl_->error);
  error_.assign(impl_->error.Text(), size_t(impl_->error.Length()));
  if (v != bvAccepted) {
    impl_->openComment = v == bvOpenComment;
    return lvUnreadable;
  }
  out.site = std::string_view(r.site.Text(), size_t(r.site.Length()));
  out.url = std::string_view(r.url.Text(), size_t(r.url.Length()));
  out.host = std::string_view(r.host.Text(), size_t(r.host.Length()));
  out.size = r.size;
  out.time = r.time;
  return options_.InTimeRange(r.time) ? lvAccepted : lvOutOfRange;
}

LineVerdict LineParser::Parse(const char* begin, const char* end, UrlInfo& out) {
  LineRecord line;
  LineVerdict v = Parse(begin, end, line);
  if (v == lvAccepted || v == lvOutOfRange) {
    if (format_ == kFormatKorvane && &out != &impl_->browse)
      out = impl_->browse;
    else
      line.CopyTo(out);
  }
  return v;
}

bool LineParser::NeedsNextLine() const { return impl_->openComment; }

size_t LineLimit(int format) {
  switch (format) {
    case kFormatKorvane: return size_t(kBrowseLineLimit);
    case kFormatSquidCombined: return size_t(kCombinedPieceSize);
    default: return size_t(kSquidPieceSize);
  }
}

const char* FindLineEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen characters at a time, each compared with the three line ends.
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), nul = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)), _mm_cmpeq_epi8(x, nul));
    if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(unsigned(mask));
  }
#else
  // Eight characters at a time: a byte below 0x0E (the three line ends are
  // among them) sets its high bit here; the lowest such bit is exact.
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    uint64_t low = (x - 0x0E * kOnes) & ~x & (0x80 * kOnes);
    if (!low) {
      p += 8;
      continue;
    }
    const char* q = p + __builtin_ctzll(low) / 8;
    for (p += 8; q < p; ++q)
      if (IsLineEnd(*q)) return q;
  }
#endif
  for (; p < end; ++p)
    if (IsLineEnd(*p)) return p;
  return nullptr;
}

const char* NextLineEnd(int format, const char* begin, const char* end) {
  size_t limit = LineLimit(format);
  const char* window = begin + std::min(size_t(end - begin), limit);
  const char* hit = FindLineEnd(begin, window);
  if (!hit) return window;
  return hit + 1 + (*hit == '\r' && hit + 1 < end && hit[1] == '\n');
}

size_t WholeLinesLength(int format, const char* begin, const char* end) {
  // A line feed always ends its line: a line starts after the last one.
  const void* nl = memrchr(begin, '\n', size_t(end - begin));
  const char* p = nl ? static_cast<const char*>(nl) + 1 : begin;
  const size_t limit = LineLimit(format);
  for (;;) {
    const char* e = NextLineEnd(format, p, end);
    if (e < end) {
      p = e;
      continue;
    }
    if (e == p) return size_t(p - begin);
    // The last line reaches end: whole when cut at the limit or ended by a
    // line feed or a NUL; a carriage return may still get its line feed.
    const bool whole = e[-1] == '\n' || e[-1] == '\0' || (size_t(e - p) >= limit && e[-1] != '\r');
    return size_t((whole ? e : p) - begin);
  }
}

bool BrowseTextIsLineLocal(const char* begin, const char* end) {
  return memmem(begin, size_t(end - begin), "/*", 2) == nullptr;
}

// ---------------------------------------------------------------- format

int DetectFormatFromText(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  LocalTimeCache times;
  for (int line = 0; line < 50 && p < end; ++line) {
    const char* e = NextLineEnd(kFormatSquidCombined, p, end);
    SquidFields f;
    if (ScanSquidLine(p, e, f)) return kFormatSquid;
    CombinedFields c;
    const CombinedScan combined = ScanCombinedLine(p, e, c);
    if (combined == csFields) return kFormatSquidCombined;
    UrlInfo r;
    TimeInfo time;
    MyString error;
    if (ParseBrowseText(p, e, line + 1, r, time, error) == bvAccepted || !time.IsEmpty()) return kFormatKorvane;
    // A client and a bracketed date: a combined line whose request is odd.
    if (combined == csTimeOnly) return kFormatSquidCombined;
    p = e;
  }
  return -1;
}

int DetectLogFormat(LogStream& stream, const char* path, int hint) {
  constexpr size_t kLook = 64 * 1024;  // what DetectFormatFromText is given at most
  constexpr int kLines = 50;           // and the lines of it that it reads
  // As the bytes come: whole lines that decide, decide as they would with
  // every byte there; a line still open waits for the rest.
  size_t want = 1, tried = 0;
  for (;;) {
    const std::string_view head = stream.Peek(kLook, want);
    if (head.size() >= kLook || head.size() < want) {
      const int format = DetectFormatFromText(head.substr(0, kLook));  // all there is
      if (format >= 0) return format;
      break;
    }
    const size_t whole = WholeLinesLength(kFormatSquidCombined, head.data(), head.data() + head.size());
    if (whole > tried) {
      tried = whole;
      const int format = DetectFormatFromText(head.substr(0, whole));
      if (format >= 0) return format;
      int lines = 0;
      for (const char* p = head.data(); p < head.data() + whole && lines < kLines; ++lines)
        p = NextLineEnd(kFormatSquidCombined, p, head.data() + whole);
      if (lines >= kLines) break;  // as many as are looked at: they do not tell
    }
    want = head.size() + 1;
  }
  return hint >= 0 && hint < kLogFormatCount ? hint : FormatOfFile(path);
}

bool IsSameFile(const char* a, const char* b) {
  struct stat sa, sb;
  if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string NoRecordMessage(const char* path, int format, const LineCounts& counts) {
  const char* as = format == kFormatKorvane          ? "a Korvane browse log"
                   : format == kFormatSquidCombined ? "a Squid common or combined access log"
                                                    : "a Squid native access log";
  return std::string("No request in ") + (path ? path : "") + " was recognised: " + Grouped(counts.accepted) +
         " of " + Grouped(counts.read) + " lines read as " + as;
}

bool AskLoadAgain(WindowHandle owner, const char* path) {
  return AskYesNoDefaultNo(owner, "%s is already loaded. Load it again (its sizes will count twice)?",
                           path ? path : "");
}

// ---------------------------------------------------------------- reader

StreamWaitHook ReadWaitHook(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                            const uint64_t* loaded, bool* stopped) {
  return [owner, &operation, &period, path, loaded, stopped, waited = false]() mutable {
    ProcessPendingMessages();
    if (operation.CheckAbort() && AskYesNo(owner, "Terminate loading?")) {
      if (stopped) *stopped = true;
      return false;
    }
    if (!waited || period.Elapsed())
      operation.SetText("Waiting for data from [%s]...\n\nLoaded: %" PRIu64 " items", path, loaded ? *loaded : 0);
    waited = true;
    return true;
  };
}

ReadResult ReadLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const ReadRequest& request,
                   LogStream* stream) {
  ReadResult answer;
  ReadResult& result = request.progress ? *request.progress : answer;
  result = ReadResult();
  const char* path = request.path ? request.path : "";
  std::unique_ptr<LogStream> own;
  if (!stream) {
    own = LogStream::Open(path, result.error);
    stream = own.get();
  }
  const bool browseAsked = request.format == kFormatKorvane;
  if (!stream) {
    result.format = request.format >= 0 ? request.format : FormatOfFile(path);
    if (request.report) {
      if (browseAsked)
        ErrorMessage(owner, "Can not load \"%s\" file\nError: %s", path, result.error.c_str());
      else
        ErrorMessage(owner, "Error opening source file:\n\"%s\"\nError: %s", path, result.error.c_str());
    }
    return result;
  }
  result.opened = true;
  result.device = stream->Device();
  result.inode = stream->Inode();

  uint64_t count = 0;
  bool userStop = false;
  // Every wait for bytes, the first ones and those the format is told by
  // included, keeps the window alive and can be stopped.
  stream->SetWaitHook(ReadWaitHook(owner, operation, period, path, &count, &userStop));
  operation.EnableAbort(true);

  const int format =
      request.format >= 0 && request.format < kLogFormatCount ? request.format
                                                               : DetectLogFormat(*stream, path, request.formatHint);
  result.format = format;
  const bool browse = format == kFormatKorvane;
  LineParser parser(format, request.options);
  LineSource lines(*stream, LineLimit(format));
  LineCounts& counts = result.counts;
  UrlInfo record;
  bool reportErrors = request.report;
  bool continues = false;  // the next piece continues a longer line
  int64_t lineNumber = 1;
  std::string joined;

  const char* begin;
  const char* end;
  // One line; false once the read is to stop.
  auto readLine = [&]() -> bool {
    if (stream->Stopped() && !EndsLine(std::string_view(begin, size_t(end - begin))) &&
        !IsCutPiece(format, std::string_view(begin, size_t(end - begin)))) {
      // A stop cut the stream inside this line: what came of it is no line.
      result.stopped = true;
      return false;
    }
    ProcessPendingMessages();
    if (operation.CheckAbort() && AskYesNo(owner, "Terminate loading?")) {
      result.stopped = true;
      return false;
    }
    if (period.Elapsed()) {
      // A plain file by the lines handed out, a compressed one by the
      // compressed bytes decoded.
      if (int64_t size = stream->SourceSize(); size > 0) {
        int64_t at = stream->GetCompression() == cmNone ? lines.Consumed() : stream->SourcePosition();
        int percent = int(double(at) * 100.0 / double(size));
        operation.SetPercent(percent < 100 ? percent : 100);
      }
      if (browse)
        operation.SetText("Loading [%s]...\n\nLoaded: %" PRIu64 "\nFile line: %" PRId64 "\n%s", path, count,
                          lineNumber, ProgressCounts(counts).c_str());
      else
        operation.SetText("Loading [%s]...\n\nLoaded: %" PRIu64 " items\n%s", path, count,
                          ProgressCounts(counts).c_str());
    }
    if (lines.Consumed() <= request.resumeAt) {
      // Read by the run this one resumes.
      ++lineNumber;
      continues = !EndsLine(std::string_view(begin, size_t(end - begin)));
      result.linesEnd = lines.Consumed();
      return true;
    }
    parser.SetLineNumber(lineNumber);
    LineVerdict verdict = parser.Parse(begin, end, record);
    int64_t extraLines = 0;
    if (browse && parser.NeedsNextLine()) {
      // A comment that opens on this line: read on to where it closes (or
      // until it is longer than any line).
      joined.assign(begin, end);
      const char* b;
      const char* e;
      while (parser.NeedsNextLine() && joined.size() < size_t(kBrowseLineLimit) && lines.Next(b, e)) {
        joined.append(b, e);
        ++extraLines;
        if (memmem(b, size_t(e - b), "*/", 2)) verdict = parser.Parse(joined.data(), joined.data() + joined.size(), record);
      }
      // At the end of the input the comment never closed: report it where the input ends.
      if (parser.NeedsNextLine() && extraLines > 0)
        verdict = parser.Parse(joined.data(), joined.data() + joined.size(), record);
      begin = joined.data();
      end = joined.data() + joined.size();
    }
    lineNumber += 1 + extraLines;
    counts.Add(verdict);
    for (int64_t i = 0; i < extraLines; ++i) counts.Add(lvUnreadable);
    const std::string_view text(begin, size_t(end - begin));
    const bool tooLong = continues || IsCutPiece(format, text);

    if (verdict == lvUnreadable && !parser.LastError().empty()) {
      if (++result.lineErrors == 1) result.firstLineError = parser.LastError();
      if (reportErrors) {
        int answer = AskYesNoCancel(owner,
                                    "Loaded: %" PRIu64
                                    " items, error: %s\n\nWhat you wana do ?\nYES: Abort loading file\n"
                                    "NO: Ignore current error\nCANCEL: Ignore all errors in this file\n",
                                    count, parser.LastError().c_str());
        if (answer == qaYes) {
          result.stopped = true;
          return false;
        }
        if (answer == qaCancel) reportErrors = false;
      }
    }
    bool go = true, counted = false;
    try {
      if (request.onLine) {
        LineEvent event{text, verdict, verdict == lvAccepted ? &record : nullptr, parser.LineTime(), continues,
                        tooLong};
        go = request.onLine(event);
      }
      if (go && verdict == lvAccepted) {
        ++count;
        counted = true;
        if (request.onRecord) go = request.onRecord(record);
      }
    } catch (const std::bad_alloc&) {
      // The line found no room: it is not counted, and the read ends before it.
      counts.read -= 1 + extraLines;
      counts.unreadable -= extraLines;
      switch (verdict) {
        case lvAccepted: --counts.accepted; break;
        case lvNotDirect: --counts.notDirect; break;
        case lvUnreadable: --counts.unreadable; break;
        case lvOutOfRange: --counts.outOfRange; break;
      }
      if (counted) --count;
      result.outOfMemory = result.stopped = true;
      return false;
    }
    continues = !EndsLine(text);
    result.linesEnd = lines.Consumed();
    if (!go) {
      result.stopped = true;
      return false;
    }
    return true;
  };
  if (!request.recoverable) {
    while (lines.Next(begin, end) && readLine()) {
    }
  } else {
    // The lines go by in blocks, each a recovery point of its own: a fault
    // in one, then Ignore, ends the read as a stop does, with the counts of
    // the lines read, the stream's wait hook taken off and this frame's room
    // given back.
    bool more = true;
    auto block = [&] {
      for (int n = 0; n < 4096; ++n) {
        if (!lines.Next(begin, end) || !readLine()) {
          more = false;
          return;
        }
      }
    };
    while (more) {
      if (!RunRecoverable(block)) {
        result.stopped = true;
        break;
      }
    }
  }
  if (stream->Stopped() || userStop) result.stopped = true;
  result.compression = stream->GetCompression();
  if (!stream->Error().empty() && !result.stopped) {
    result.error = stream->Error();
    if (request.report)
      ErrorMessage(owner, "Error reading source file:\n\"%s\"\nError: %s\n\nLoaded: %" PRIu64 " items", path,
                   result.error.c_str(), count);
  }
  stream->SetWaitHook(nullptr);
  return result;
}
