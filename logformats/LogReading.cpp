#include "LogReading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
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
      const void* nl = std::memchr(start + scanned_, '\n', window - std::min(scanned_, window));
      size_t take = 0;
      if (nl)
        take = size_t(static_cast<const char*>(nl) - start) + 1;
      else if (avail >= limit_ || eof_)
        take = window;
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
  record.url.Assign(url.data(), int(url.size()));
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

const char* NextLineEnd(int format, const char* begin, const char* end) {
  size_t limit = LineLimit(format);
  size_t window = std::min(size_t(end - begin), limit);
  const void* nl = std::memchr(begin, '\n', window);
  return nl ? static_cast<const char*>(nl) + 1 : begin + window;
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
    const char* e = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    e = e ? e + 1 : end;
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
  constexpr size_t kLook = 64 * 1024;   // what DetectFormatFromText is given at most
  constexpr int kLines = 50;            // and the lines of it that it reads
  // As the bytes come: a whole line that decides, decides as it would with
  // every byte there; a cut last line waits for the rest.
  size_t want = 1, scanned = 0, lines = 0, tried = 0, end = 0;
  for (;;) {
    const std::string_view head = stream.Peek(kLook, want);
    if (head.size() >= kLook || head.size() < want) {
      const int format = DetectFormatFromText(head.substr(0, kLook));  // all there is
      if (format >= 0) return format;
      break;
    }
    for (; scanned < head.size(); ++scanned) {
      if (head[scanned] != '\n') continue;
      ++lines;
      end = scanned + 1;
    }
    if (lines > tried) {
      tried = lines;
      const int format = DetectFormatFromText(head.substr(0, end));
      if (format >= 0) return format;
      if (lines >= size_t(kLines)) break;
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
  bool continues = false;  // the next Squid piece continues a longer line
  int64_t lineNumber = 1;
  std::string joined;

  const char* begin;
  const char* end;
  // One line; false once the read is to stop.
  auto readLine = [&]() -> bool {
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
    parser.SetLineNumber(lineNumber);
    LineVerdict verdict = parser.Parse(begin, end, record);
    int64_t extraLines = 0;
    if (browse && parser.NeedsNextLine()) {
      // A comment that opens on this line: read on to where it closes.
      joined.assign(begin, end);
      const char* b;
      const char* e;
      while (parser.NeedsNextLine() && lines.Next(b, e)) {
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
    bool lastPieceOpen = end[-1] != '\n';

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
    if (request.onLine) {
      LineEvent event{std::string_view(begin, size_t(end - begin)), verdict,
                      verdict == lvAccepted ? &record : nullptr, parser.LineTime(), continues};
      if (!request.onLine(event)) {
        result.stopped = true;
        return false;
      }
    }
    continues = lastPieceOpen;
    if (verdict != lvAccepted) return true;
    ++count;
    if (request.onRecord && !request.onRecord(record)) {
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
