#pragma once
// Reading a log, line by line: what each line became (its verdict), the
// counts of a whole read, the options of a read, the line parse that any
// thread may run on its own, and the reader entry that ties them to a stream,
// the progress display and the questions.
//
// Lines. A line ends at its line feed, at a carriage return (alone, or with
// the line feed after it) or at a NUL: Squid ends a record it cut at 8 KiB
// with a NUL and writes the next record right after it. A line longer than
// the reader's largest record (LineLimit: 65,536 characters for the Squid
// formats, 1 MiB for browse logs) is handed out in pieces of that size, each
// a line of its own as far as counts go; a piece that is cut so (it has no
// line end) is unreadable. A browse line's record may run on over the next
// lines only inside a /* */ comment (then those lines count as read and
// unreadable). Every line counts once: read = accepted + notDirect +
// unreadable + outOfRange.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "LogRecord.h"
#include "LogStream.h"

enum LineVerdict : uint8_t {
  lvAccepted,    // a record
  lvNotDirect,   // a request the proxy did not fetch directly: a cache hit, a
                 // denial, a parent or sibling fetch, NONE/
  lvUnreadable,  // no record: does not scan, a bad time in a browse line, a
                 // blank or comment line, a header, a piece of an over-long line
  lvOutOfRange,  // a record outside the time range of the options
};

struct LineCounts {
  int64_t read = 0;
  int64_t accepted = 0;
  int64_t notDirect = 0;
  int64_t unreadable = 0;
  int64_t outOfRange = 0;

  void Add(LineVerdict verdict) {
    ++read;
    switch (verdict) {
      case lvAccepted: ++accepted; break;
      case lvNotDirect: ++notDirect; break;
      case lvUnreadable: ++unreadable; break;
      case lvOutOfRange: ++outOfRange; break;
    }
  }
  int64_t Skipped() const { return notDirect + unreadable + outOfRange; }
  LineCounts& operator+=(const LineCounts& other) {
    read += other.read;
    accepted += other.accepted;
    notDirect += other.notDirect;
    unreadable += other.unreadable;
    outOfRange += other.outOfRange;
    return *this;
  }
  bool operator==(const LineCounts&) const = default;
};

// "Lines: R read, A accepted, S skipped (D not fetched directly, U unreadable)",
// with ", O outside the time range" inside the brackets when O is not 0.
std::string FormatLineCounts(const LineCounts& counts);

struct ReadOptions {
  // Every line that scans is a record, whatever its hierarchy (cache hits,
  // denials, parent fetches): nothing is lvNotDirect.
  bool allRequests = false;
  // Records whose local time lies outside [from, to] are lvOutOfRange; an
  // empty time leaves its side open. Records with the empty time are outside
  // any range that has a side.
  TimeInfo from;
  TimeInfo to;

  bool HasTimeRange() const { return !from.IsEmpty() || !to.IsEmpty(); }
  bool InTimeRange(const TimeInfo& time) const {
    if (!HasTimeRange()) return true;
    if (time.IsEmpty()) return false;
    if (!from.IsEmpty() && TimeInfo::Compare(time, from, false) < 0) return false;
    return to.IsEmpty() || TimeInfo::Compare(time, to, false) <= 0;
  }
};

// One line's record as views, the site and host cut to the capacities of
// UrlInfo exactly as its fields would keep them, the URL whole. The views
// point into the line or into the parser that filled them, and last until
// its next Parse.
struct LineRecord {
  std::string_view site, url, host;
  int64_t size = 0;
  TimeInfo time;

  void CopyTo(UrlInfo& record) const;
};

// The parse of single lines, for one thread: holds no shared state, so each
// worker thread keeps one of its own. Answers exactly what the sequential
// reader answers for the same line (for browse lines: that are no part of a
// /* */ comment spanning lines; see BrowseTextIsLineLocal).
class LineParser {
 public:
  LineParser(int format, const ReadOptions& options = ReadOptions());
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  int Format() const { return format_; }
  const ReadOptions& Options() const { return options_; }

  // [begin, end): one line, its line end included or not. out is filled for
  // lvAccepted and lvOutOfRange only.
  LineVerdict Parse(const char* begin, const char* end, LineRecord& out);
  LineVerdict Parse(const char* begin, const char* end, UrlInfo& out);
  // The line's time when the line has a readable one, whatever its verdict
  // (a Squid line that begins with seconds, a browse line whose time field
  // reads); the empty time otherwise. Set by every Parse.
  const TimeInfo& LineTime() const { return lineTime_; }
  // For a malformed browse line: the report the reader shows ("Error: ...
  // In file line: N ..."), N counted from SetLineNumber; "" for lines that
  // are dropped silently and for every Squid line.
  const std::string& LastError() const { return error_; }
  // The file line number of the next line Parse is given, for LastError.
  void SetLineNumber(int64_t line) { lineNumber_ = line; }
  // A browse line that ends inside a /* */ comment: the comment may close on
  // a later line; parse the lines joined up to there again.
  bool NeedsNextLine() const;

 private:
  class Impl;
  int format_;
  ReadOptions options_;
  std::unique_ptr<Impl> impl_;
  TimeInfo lineTime_;
  std::string error_;
  int64_t lineNumber_ = 1;
};

// The characters that end a line: line feed, carriage return, NUL.
inline bool IsLineEnd(char c) { return c == '\n' || c == '\r' || c == '\0'; }
// The first line end in [begin, end), or null.
const char* FindLineEnd(const char* begin, const char* end);
// Whether the text (a line or piece as the reader hands it out) ends with its line end.
inline bool EndsLine(std::string_view text) { return !text.empty() && IsLineEnd(text.back()); }
// Where the line that starts at begin ends (just past its line end, or at
// end when it has none), as the reader of format cuts it when nothing
// follows end: at most LineLimit(format) characters before its line end.
// A worker that starts at a line start cuts the same lines.
const char* NextLineEnd(int format, const char* begin, const char* end);
// How much of [begin, end) (which starts at a line start) is whole lines
// whatever bytes follow end: a carriage return at end may still get its line
// feed, and a short line its end.
size_t WholeLinesLength(int format, const char* begin, const char* end);
// kSquidPieceSize for a Squid native piece, kCombinedPieceSize for a Squid
// combined one, kBrowseLineLimit for a browse line.
size_t LineLimit(int format);
// A browse line is cut into pieces beyond this many characters.
inline constexpr int kBrowseLineLimit = 1 << 20;
// Whether a piece is the cut start or middle of a line longer than the
// reader's largest record: it fills LineLimit(format) without a line end.
inline bool IsCutPiece(int format, std::string_view text) {
  return text.size() >= LineLimit(format) && !EndsLine(text);
}
// Whether browse text holds no "/*": then every line of it is read alone.
bool BrowseTextIsLineLocal(const char* begin, const char* end);

// The format of a log from its first lines: a line that scans as Squid
// native, one with a client, a bracketed date and a request as Squid's common
// and combined formats write them, or one that parses as a browse line,
// decides; -1 when none of the lines decides.
int DetectFormatFromText(std::string_view firstBytes);
// From the stream's first lines (peeked, not taken); when they do not decide,
// hint (a format a user chose, -1: none), else the name rule (FormatOfFile).
// Waits only until a whole line decides (or the lines DetectFormatFromText
// looks at are there): a pipe that has sent a few lines and then waits is
// read at once. Every wait goes through the stream's wait hook.
int DetectLogFormat(LogStream& stream, const char* path, int hint = -1);

// One line as the reader met it, for callers that want every line (the
// splitter copies lines verbatim).
struct LineEvent {
  std::string_view text;      // the line as read, its line end included when it has one
  LineVerdict verdict;
  const UrlInfo* record;      // the record for lvAccepted, else null
  TimeInfo time;              // the line's readable time (LineParser::LineTime)
  bool continues;             // the piece continues the previous piece's line
  bool tooLong;               // a piece of a line longer than LineLimit: no record, never whole
};
// false stops the reader at once.
using LineCallback = std::function<bool(const LineEvent& line)>;

// How a read ended.
struct ReadResult {
  int format = kFormatSquid;   // the format the log was read as
  bool opened = false;         // the source could be opened
  bool stopped = false;        // the user's abort, a callback's stop, or Stop()
  std::string error;           // an open failure, or what ended the read
                               // early (damaged archive, read error, a file
                               // that shrank); "" when none
  Compression compression = cmNone;
  dev_t device = 0;            // the source's identity (IsSameFile); 0 when not opened
  ino_t inode = 0;
  LineCounts counts;
  int64_t lineErrors = 0;      // malformed browse lines (reported or not)
  std::string firstLineError;  // the report of the first of them
  bool outOfMemory = false;    // a callback found no memory: the read stopped before that line
  // Bytes of the (decompressed) source up to the end of the last line
  // handed over whole, counted from its start: where a read that stopped
  // can resume (ReadRequest::resumeAt).
  int64_t linesEnd = 0;
};

// What one read is asked to do.
struct ReadRequest {
  const char* path = "";    // "-": standard input
  int format = -1;          // an index of kLogFormats that is read whatever the content; -1: from the content
  int formatHint = -1;      // with format -1: the format when the content does not tell (else the name rule)
  ReadOptions options;
  RecordCallback onRecord;  // every accepted record (may be empty)
  LineCallback onLine;      // every line (may be empty); called before onRecord
  // The lines that end at or before this many bytes of the (decompressed)
  // source are passed over unread and uncounted: a read that resumes where
  // an earlier one stopped (its ReadResult::linesEnd).
  int64_t resumeAt = 0;
  // Report an open failure or an early end with ErrorMessage (the readers'
  // own messages), and ask the browse reader's line error questions.
  bool report = true;
  // Where the reader keeps its answer while it reads (null: in its own
  // frame): a caller whose frame outlives a fault that cut the reader short
  // still has the format, the identity and the counts of what was read.
  ReadResult* progress = nullptr;
  // The lines are read in blocks that are recovery points of their own
  // (Recovery.h): a fault while reading, then Ignore, ends the read as
  // stopped, with what was read. The callbacks must then cope with a call
  // that a fault cut short.
  bool recoverable = false;
};

// The wait hook of a read (LogStream::SetWaitHook): pumps the messages, asks
// "Terminate loading?" when Abort was pressed (Yes gives up the wait and sets
// *stopped), and says what it waits for, with *loaded records so far.
StreamWaitHook ReadWaitHook(WindowHandle owner, ZOperation& operation, PRPeriod& period, const char* path,
                            const uint64_t* loaded, bool* stopped);

// The reader: opens the source (a stream over any path, "-", compressed or
// not), reads it line by line with the reader contract of the format table
// (message pump, Abort with "Terminate loading?", paced progress text), and
// answers how it went. stream: an already opened stream to read instead of
// opening request.path (its position must be 0).
ReadResult ReadLog(WindowHandle owner, ZOperation& operation, PRPeriod& period, const ReadRequest& request,
                   LogStream* stream = nullptr);

// Same file: same device and inode (a second path, a link, "./x" and "x").
// False when either cannot be looked at.
bool IsSameFile(const char* a, const char* b);

// "No request in FILE was recognised: 0 of 12,345 lines read as a Squid
// native access log" (or "as a Korvane browse log", "as a Squid common or
// combined access log").
std::string NoRecordMessage(const char* path, int format, const LineCounts& counts);

// Asks "FILE is already loaded. Load it again (its sizes will count twice)?";
// true for Yes. No is the default button: Enter answers No.
bool AskLoadAgain(WindowHandle owner, const char* path);
