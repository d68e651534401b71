#include "Splitter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"
#include "Questions.h"

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A file's lines are handed to the system in blocks of about this size.
constexpr size_t kFlushSize = 32 * 1024;

constexpr const char* kSameFileReason = "The output file is the source file being split";

bool ValidMonth(int month) { return month >= 1 && month <= 12; }

// Days since 1970-01-01 of a proleptic Gregorian date; any day number counts
// on from the first of the month.
int64_t DaysFromCivil(int64_t y, int m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;  // from March 1st
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (d - 1);
}

}  // namespace

const char* ShortMonthName(int month) { return ValidMonth(month) ? kMonthNames[month - 1] : "???"; }

int WeekdayOf(int year, int month, int day) {
  int64_t days = DaysFromCivil(year, month, day);
  int64_t w = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return int(w < 0 ? w + 7 : w);
}

char* FormatPeriodKey(char* buffer, int size, const TimeInfo& time, int period) {
  if (!buffer || size <= 0) return buffer;
  if (!ValidMonth(time.month)) {
    snprintf(buffer, size_t(size), "%s", kUndatedKey);
    return buffer;
  }
  const char* month = kMonthNames[time.month - 1];
  if (period < 2) {
    snprintf(buffer, size_t(size), "%s-%02d-%04d", month, time.day, time.year);
  } else if (period < 30) {
    int start = time.day / period * period;
    snprintf(buffer, size_t(size), "%s-%02d_%02d-%04d", month, start ? start : 1, start + period - 1,
             time.year);
  } else {
    snprintf(buffer, size_t(size), "%s-%04d", month, time.year);
  }
  return buffer;
}

int WriterOfFormat(int sourceFormat) { return sourceFormat == kFormatKorvane ? sfBrowse : sfSquid; }

char* FormatSplitFileName(char* buffer, int size, const char* key, int format) {
  if (!buffer || size <= 0) return buffer;
  if (!key) key = "";
  snprintf(buffer, size_t(size), format == sfBrowse ? "browse-%s.txt" : "access.%s.log", key);
  return buffer;
}

namespace {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// text with the bytes for which escape answers true written %XX.
template <class F>
std::string Escaped(std::string_view text, F escape) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!escape(c)) {
      out += c;
      continue;
    }
    char hex[4];
    snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
    out += hex;
  }
  return out;
}

std::string_view View(const char* text, int length) { return std::string_view(text, size_t(length)); }

// The site as a browse line holds it: without "scheme://".
std::string_view BrowseSite(std::string_view site) {
  size_t at = site.find("://");
  if (at == std::string_view::npos || at == 0) return site;
  for (size_t i = 0; i < at; ++i)
    if (!std::isalpha(static_cast<unsigned char>(site[i])) && site[i] != '+' && site[i] != '-' && site[i] != '.')
      return site;
  return site.substr(at + 3);
}

long long WrittenSize(int64_t size) { return size < 0 ? 0 : static_cast<long long>(size); }

}  // namespace

std::string SquidLineOf(const UrlInfo& r) {
  time_t seconds;
  r.time.ToTime(&seconds);
  std::string host = r.host.IsEmpty() ? std::string("-") : Escaped(View(r.host.Text(), r.host.Length()), IsBlank);
  std::string site = Escaped(View(r.site.Text(), r.site.Length()), IsBlank);
  // A path that begins with "/" would read as the "//" after a scheme.
  std::string url = Escaped(View(r.url.Text(), r.url.Length()), IsBlank);
  if (!url.empty() && url[0] == '/') url.replace(0, 1, "%2F");
  return std::to_string(static_cast<long long>(seconds)) + ".0 0 " + host + " TCP_MISS/000 " +
         std::to_string(WrittenSize(r.size)) + " GET " + site + "/" + url + " - DIRECT/- -\n";
}

std::string BrowseLineOf(const UrlInfo& r) {
  const TimeInfo& t = r.time;
  const char* weekday = ValidMonth(t.month) ? kWeekdayNames[WeekdayOf(t.year, t.month, t.day)] : "???";
  auto quote = [](char c) { return c == '"' || c == '\n' || c == '\r'; };
  std::string site = Escaped(BrowseSite(View(r.site.Text(), r.site.Length())), quote);
  std::string url = Escaped(View(r.url.Text(), r.url.Length()), quote);
  // An empty host stays empty: the field between two commas reads back as it.
  std::string host =
      Escaped(View(r.host.Text(), r.host.Length()), [](char c) { return c == ',' || c == '\n' || c == '\r'; });
  char when[64];
  snprintf(when, sizeof when, "%s %s %02d %02d:%02d:%02d %4d", weekday, ShortMonthName(t.month), t.day, t.hour,
           t.minute, t.second, t.year);
  return "\"" + site + "/" + url + "\"," + host + "," + std::to_string(WrittenSize(r.size)) + ",\"" + when + "\"\n";
}

namespace {

int CopyLine(char* buffer, int size, const std::string& line) {
  if (buffer && size > 0) {
    const size_t n = std::min(line.size(), size_t(size - 1));
    std::memcpy(buffer, line.data(), n);
    buffer[n] = 0;
  }
  return int(line.size());
}

}  // namespace

int FormatSquidLine(char* buffer, int size, const UrlInfo& r) { return CopyLine(buffer, size, SquidLineOf(r)); }

int FormatBrowseLine(char* buffer, int size, const UrlInfo& r) { return CopyLine(buffer, size, BrowseLineOf(r)); }

bool RecordFitsFormat(const UrlInfo& r, int format) {
  const TimeInfo& t = r.time;
  if (t.IsEmpty() || !ValidMonth(t.month)) return false;
  if (format != sfBrowse) return true;
  std::string_view site = BrowseSite(View(r.site.Text(), r.site.Length()));
  auto schemeAhead = [&](std::string_view word) {
    // The writer puts a "/" after the site, so "http" alone reads as one too.
    return site.substr(0, word.size()) == word &&
           (site.size() == word.size() || site[word.size()] == ':' || site[word.size()] == '/');
  };
  // The browse reader cuts the site at a ":" (after the "]" of an IPv6
  // address) and passes over a leading "http" or "ftp" followed by ":" or "/".
  const size_t close = site.starts_with('[') ? site.find(']') : std::string_view::npos;
  std::string_view server = site.substr(0, site.find(':', close == std::string_view::npos ? 0 : close));
  return r.size > 0 && !server.empty() && server != "*" && !schemeAhead("http") && !schemeAhead("ftp") &&
         r.url.Length() > 0 && std::strcmp(r.host.Text(), "0.0.0.0") != 0 && t.day <= 99 && t.hour <= 99 &&
         t.minute <= 99 && t.second <= 99 && t.year <= 9999;
}

namespace {

// Monotonic milliseconds for the once-a-second flush.
uint32_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

// A share of the process's limit of open files, leaving room for the rest
// of the program.
int DefaultMaxOpen() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
  long share = (long(limit.rlim_cur) - 24) / 2;
  return int(std::clamp(share, 4L, 256L));
}

}  // namespace

LogSplitter::LogSplitter(WindowHandle owner) : owner_(owner), maxOpen_(DefaultMaxOpen()) {}

LogSplitter::~LogSplitter() { Clear(); }

void LogSplitter::Start(int period, const char* dir, int format, const char* sourcePath, int sourceFormat) {
  Clear();
  splitPeriod = period;
  splitDir = dir ? dir : "";
  format_ = format;
  verbatim_ = sourceFormat >= 0 && sourceFormat < kLogFormatCount && WriterOfFormat(sourceFormat) == format;
  linesFormat_ = verbatim_ ? sourceFormat : format == sfBrowse ? kFormatKorvane : kFormatSquid;
  refused_.clear();
  refusedWhy_.clear();
  splitReportErrors = true;
  lost_ = notConverted_ = unfit_ = tooLong_ = written_ = 0;
  lastTime_.Clear();
  lastFlushMs_ = NowMs();
  struct stat st;
  sourceKnown_ = sourcePath && stat(sourcePath, &st) == 0;
  sourceDev_ = sourceKnown_ ? st.st_dev : 0;
  sourceIno_ = sourceKnown_ ? st.st_ino : 0;
}

int LogSplitter::FindFile(const char* name) {
  // Logs come in time order: most lines go where the last one went.
  if (last_ >= 0 && splitFiles[last_]->name == name) return last_;
  for (int i = 0; i < splitFiles.Count(); ++i)
    if (splitFiles[i]->name == name) return i;
  return OpenFile(name);
}

int LogSplitter::FileOfTime(const TimeInfo& time) {
  char key[64];
  char name[128];
  if (time.IsEmpty())
    snprintf(key, sizeof key, "%s", kUndatedKey);
  else
    FormatPeriodKey(key, sizeof key, time, splitPeriod);
  FormatSplitFileName(name, sizeof name, key, format_);
  return FindFile(name);
}

void LogSplitter::Refuse(std::vector<std::string> names, std::string reason) {
  refused_ = std::move(names);
  refusedWhy_ = std::move(reason);
}

bool LogSplitter::OnLine(const LineEvent& line) {
  if (!verbatim_) {
    if (line.verdict == lvAccepted && line.record) return OnRecord(*line.record);
    ++notConverted_;
    return true;
  }
  if (line.tooLong) {
    // Longer than any record Squid writes: copying it would mean holding it
    // whole, however long it runs.
    if (!line.continues) ++tooLong_;
    return true;
  }
  if (openLine_ >= 0) {
    // The line before ended without a line end (only the last one can).
    int open = openLine_;
    openLine_ = -1;
    if (!Write(open, "\n", 1, 1, TimeInfo())) return false;
  }
  int index = FileOfTime(line.time);
  if (index < 0) {
    ++lost_;
    return false;
  }
  const bool ends = EndsLine(line.text);
  openLine_ = ends ? -1 : index;
  return Write(index, line.text.data(), line.text.size(), ends ? 1 : 0, line.time);
}

bool LogSplitter::OnRecord(const UrlInfo& record) {
  if (!RecordFitsFormat(record, format_)) {
    ++notConverted_;
    ++unfit_;
    return true;
  }
  int index = FileOfTime(record.time);
  if (index < 0) {
    ++lost_;
    return false;
  }
  const std::string line = format_ == sfBrowse ? BrowseLineOf(record) : SquidLineOf(record);
  return Write(index, line.data(), line.size(), 1, record.time);
}

std::string LogSplitter::RefusalOf(const FileInfo& info) const {
  if (std::find(refused_.begin(), refused_.end(), info.name) != refused_.end()) return refusedWhy_;
  // The first lines of a file already there tell its format.
  const int fd = open(info.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct stat st;
  std::string head;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    head.resize(64 * 1024);
    ssize_t n = pread(fd, head.data(), head.size(), 0);
    head.resize(n > 0 ? size_t(n) : 0);
  }
  close(fd);
  const int held = head.empty() ? -1 : DetectFormatFromText(head);
  if (held < 0 || held == linesFormat_ || linesFormat_ < 0) return std::string();
  auto name = [](int format) {
    return format == kFormatKorvane          ? "a Korvane browse log"
           : format == kFormatSquidCombined ? "a Squid common or combined access log"
                                            : "a Squid native access log";
  };
  return std::string("it holds the lines of ") + name(held) + "; the lines of " + name(linesFormat_) +
         " are not mixed into it";
}

int LogSplitter::OpenFile(const char* name) {
  std::string path = splitDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;

  auto* info = new FileInfo;
  info->name = name;
  info->path = path;
  int index = splitFiles.Add(info);
  pending_.emplace_back();

  int error = 0;
  std::string refusal = RefusalOf(*info);
  if (refusal.empty() && OpenStream(*info, error)) return index;
  info->failed = true;
  if (!splitReportErrors) return index;
  if (refusal.empty()) refusal = error == -1 ? kSameFileReason : ErrorText(error);
  return ReportFailure(false, index, refusal.c_str()) ? index : -1;
}

bool LogSplitter::OpenStream(FileInfo& info, int& error) {
  for (;;) {
    if (open_ >= maxOpen_) {
      // Close the least recently used open file.
      int oldest = -1;
      for (int i = 0; i < splitFiles.Count(); ++i) {
        const FileInfo* f = splitFiles[i];
        if (f->file && (oldest < 0 || f->lastUse < splitFiles[oldest]->lastUse)) oldest = i;
      }
      if (oldest < 0) break;
      CloseStream(oldest);
      continue;
    }
    break;
  }
  for (;;) {
    // A new file is made exclusively and a reopen reaches the same file, so
    // no link planted meanwhile is written through.
    const int fd = platform::OpenForAppend(info.path.c_str(), info.seen);
    FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (!f && fd >= 0) {
      const int err = errno;
      close(fd);
      errno = err;
    }
    if (!f) {
      error = errno;
      if ((error == EMFILE || error == ENFILE) && open_ > 0) {
        // Fewer files than thought may be open: make room and try again.
        maxOpen_ = std::max(1, open_ - 1);
        int oldest = -1;
        for (int i = 0; i < splitFiles.Count(); ++i) {
          const FileInfo* o = splitFiles[i];
          if (o->file && (oldest < 0 || o->lastUse < splitFiles[oldest]->lastUse)) oldest = i;
        }
        if (oldest >= 0) {
          CloseStream(oldest);
          continue;
        }
      }
      return false;
    }
    struct stat st;
    if (sourceKnown_ && fstat(fileno(f), &st) == 0 && st.st_dev == sourceDev_ && st.st_ino == sourceIno_) {
      fclose(f);
      error = -1;
      return false;
    }
    // The splitter holds lines back itself, so that it knows which of them a
    // failed write lost.
    setvbuf(f, nullptr, _IONBF, 0);
    info.file = f;
    info.closed = false;
    info.lastUse = ++uses_;
    ++open_;
    return true;
  }
}

void LogSplitter::CloseStream(int index) {
  FileInfo* info = splitFiles[index];
  if (!info->file) return;
  int error = 0;
  if (!FlushFile(index, error)) return;  // closed by the failed flush
  fclose(info->file);
  info->file = nullptr;
  info->closed = true;
  --open_;
}

bool LogSplitter::ReportFailure(bool writing, int index, const char* reason) {
  const char* path = splitFiles[index]->path.c_str();
  int answer = writing ? AskYesNoCancel(owner_,
                                        "Can not write file \"%s\"\nError: \"%s\"\n\nWhat you wana do?\n\n"
                                        "YES: Ignore current file\nNO: Ignore all file errors\n"
                                        "CANCEL: Abort split procedure\n",
                                        path, reason)
                       : AskYesNoCancel(owner_,
                                        "Can not create file \"%s\"\nError: \"%s\"\n\nWhat you wana do?\n\n"
                                        "YES: Ignore current file\nNO: Ignore all create file errors\n"
                                        "CANCEL: Abort split procedure\n",
                                        path, reason);
  if (answer == qaNo) splitReportErrors = false;
  return answer != qaCancel;
}

bool LogSplitter::FlushFile(int index, int& error) {
  FileInfo* info = splitFiles[index];
  Pending& p = pending_[size_t(index)];
  if (p.bytes.empty()) return true;
  if (info->failed) {
    lost_ += p.lines;
    p = Pending();
    return true;
  }
  if (!info->file && !OpenStream(*info, error)) {
    info->failed = true;
    lost_ += p.lines;
    p = Pending();
    return false;
  }
  const int fd = fileno(info->file);
  const char* data = p.bytes.data();
  const size_t size = p.bytes.size();
  size_t done = 0;
  while (done < size) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    error = w < 0 ? errno : EIO;
    break;
  }
  if (done == size) {
    written_ += p.lines;
    info->lines += p.lines;
    if (!p.lastTime.IsEmpty()) lastTime_ = p.lastTime;
    p = Pending();
    return true;
  }
  int64_t whole = std::count(data, data + done, '\n');
  written_ += whole;
  info->lines += whole;
  lost_ += p.lines - whole;
  // Take back the start of a line that did not get its end, so that the file
  // ends with a whole line.
  size_t end = done;
  while (end > 0 && data[end - 1] != '\n') --end;
  if (size_t cut = done - end) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= cut)
      (void)!ftruncate(fd, st.st_size - off_t(cut));
  }
  fclose(info->file);
  info->file = nullptr;
  info->failed = true;
  --open_;
  p = Pending();
  return false;
}

bool LogSplitter::Write(int index, const char* line, size_t length, int lines, const TimeInfo& time) {
  FileInfo* info = splitFiles[index];
  if (info->failed) {
    lost_ += lines;
    return true;
  }
  if (!FlushBehind(index)) {
    lost_ += lines;
    return false;
  }
  info->lastUse = ++uses_;
  Pending& p = pending_[size_t(index)];
  p.bytes.append(line, length);
  p.lines += lines;
  if (!time.IsEmpty()) p.lastTime = time;
  if (p.bytes.size() < kFlushSize || openLine_ == index) return true;
  int error = 0;
  if (FlushFile(index, error) || !splitReportErrors) return true;
  return ReportFailure(true, index, ErrorText(error));
}

bool LogSplitter::FlushBehind(int index) {
  std::vector<int> due;
  if (last_ >= 0 && last_ != index && last_ != openLine_) due.push_back(last_);
  last_ = index;
  uint32_t now = NowMs();
  if (now - lastFlushMs_ >= 1000) {
    lastFlushMs_ = now;
    for (int i = 0; i < int(pending_.size()); ++i)
      if (!pending_[size_t(i)].bytes.empty() && i != openLine_) due.push_back(i);
  }
  for (int i : due) {
    int error = 0;
    if (FlushFile(i, error) || !splitReportErrors) continue;
    if (!ReportFailure(true, i, ErrorText(error))) return false;
  }
  return true;
}

void LogSplitter::Finish() {
  if (openLine_ >= 0) {
    int open = openLine_;
    openLine_ = -1;
    Pending& p = pending_[size_t(open)];
    if (!splitFiles[open]->failed) {
      p.bytes += '\n';
      ++p.lines;
    } else {
      ++lost_;
    }
  }
  for (int i = 0; i < int(pending_.size()); ++i) {
    int error = 0;
    if (FlushFile(i, error) || !splitReportErrors) continue;
    // Nothing is left to abort; a Cancel only stops the questions.
    if (!ReportFailure(true, i, ErrorText(error))) splitReportErrors = false;
  }
}

void LogSplitter::Clear() {
  Finish();
  splitFiles.Clear();
  pending_.clear();
  last_ = -1;
  open_ = 0;
}

int LogSplitter::FilesWritten() const {
  int n = 0;
  for (int i = 0; i < splitFiles.Count(); ++i) n += splitFiles[i]->lines > 0;
  return n;
}
