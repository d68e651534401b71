#include "Splitter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Errors.h"
#include "Questions.h"

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// FileInfo keeps paths of at most this many characters.
constexpr size_t kMaxOutputPath = 260;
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

char* FormatSplitFileName(char* buffer, int size, const char* key, int format) {
  if (!buffer || size <= 0) return buffer;
  if (!key) key = "";
  snprintf(buffer, size_t(size), format == sfBrowse ? "browse-%s.txt" : "access.%s.log", key);
  return buffer;
}

int FormatSquidLine(char* buffer, int size, const UrlInfo& r) {
  time_t seconds;
  r.time.ToTime(&seconds);
  return snprintf(buffer, size_t(size), "%lld.0 0 %s TCP_MISS/000 %llu GET %s/%s - DIRECT/- -\n",
                  static_cast<long long>(seconds), r.host.Text(), static_cast<unsigned long long>(r.size),
                  r.site.Text(), r.url.Text());
}

int FormatBrowseLine(char* buffer, int size, const UrlInfo& r) {
  const TimeInfo& t = r.time;
  const char* weekday = ValidMonth(t.month) ? kWeekdayNames[WeekdayOf(t.year, t.month, t.day)] : "???";
  return snprintf(buffer, size_t(size), "\"%s/%s\",%s,%llu,\"%s %s %02d %02d:%02d:%02d %4d\"\n",
                  r.site.Text(), r.url.Text(), r.host.Text(), static_cast<unsigned long long>(r.size),
                  weekday, ShortMonthName(t.month), t.day, t.hour, t.minute, t.second, t.year);
}

LogSplitter::LogSplitter(WindowHandle owner) : owner_(owner) {}

LogSplitter::~LogSplitter() { Clear(); }

void LogSplitter::Start(int period, const char* dir, int format, const char* sourcePath) {
  Clear();
  splitPeriod = period;
  splitDir = dir ? dir : "";
  format_ = format;
  splitReportErrors = true;
  lost_ = 0;
  struct stat st;
  sourceKnown_ = sourcePath && stat(sourcePath, &st) == 0;
  sourceDev_ = sourceKnown_ ? st.st_dev : 0;
  sourceIno_ = sourceKnown_ ? st.st_ino : 0;
}

bool LogSplitter::OnRecord(const UrlInfo& record) {
  char key[64];
  char name[kMaxOutputPath + 1];
  FormatPeriodKey(key, sizeof key, record.time, splitPeriod);
  FormatSplitFileName(name, sizeof name, key, format_);

  // Logs come in time order: most records go where the last one went.
  int index = last_;
  if (index < 0 || std::strcmp(splitFiles[index]->name.Text(), name) != 0) {
    index = -1;
    for (int i = 0; i < splitFiles.Count(); ++i) {
      if (std::strcmp(splitFiles[i]->name.Text(), name) == 0) {
        index = i;
        break;
      }
    }
    if (index < 0) {
      index = OpenFile(name);
      if (index < 0) {
        ++lost_;
        return false;
      }
    }
    last_ = index;
  }
  if (!splitFiles[index]->file) {
    ++lost_;
    return true;
  }
  char line[kSiteCapacity + kUrlCapacity + kHostCapacity + 128];
  int n = format_ == sfBrowse ? FormatBrowseLine(line, sizeof line, record)
                              : FormatSquidLine(line, sizeof line, record);
  if (n < 0) n = 0;
  if (n >= int(sizeof line)) n = int(sizeof line) - 1;
  return Write(index, line, n);
}

int LogSplitter::OpenFile(const char* name) {
  std::string path = splitDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;

  auto* info = new FileInfo;
  info->name = name;
  info->path = path.c_str();
  int index = splitFiles.Add(info);
  pending_.emplace_back();

  int error = 0;
  const char* reason = nullptr;
  if (path.size() > kMaxOutputPath) {
    // The entry could not even hold the path: opening a cut one would write elsewhere.
    error = ENAMETOOLONG;
  } else if (FILE* f = fopen(path.c_str(), "a+")) {
    struct stat st;
    if (sourceKnown_ && fstat(fileno(f), &st) == 0 && st.st_dev == sourceDev_ && st.st_ino == sourceIno_) {
      fclose(f);
      reason = kSameFileReason;
    } else {
      // The splitter holds lines back itself, so that it knows which of them a
      // failed write lost.
      setvbuf(f, nullptr, _IONBF, 0);
      info->file = f;
      return index;
    }
  } else {
    error = errno;
  }
  if (!splitReportErrors) return index;
  return ReportFailure(false, index, reason ? reason : ErrorText(error)) ? index : -1;
}

bool LogSplitter::ReportFailure(bool writing, int index, const char* reason) {
  const char* path = splitFiles[index]->path.Text();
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
  Pending& p = pending_[index];
  if (p.bytes.empty()) return true;
  if (!info->file) {
    lost_ += p.lines;
    p = Pending();
    return true;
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
    p.bytes.clear();
    p.lines = 0;
    return true;
  }
  lost_ += std::count(p.bytes.begin() + std::ptrdiff_t(done), p.bytes.end(), '\n');
  // Take back the start of a line that did not get its end, so that the file
  // ends with a whole line.
  size_t whole = done;
  while (whole > 0 && data[whole - 1] != '\n') --whole;
  if (size_t cut = done - whole) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= cut)
      (void)!ftruncate(fd, st.st_size - off_t(cut));
  }
  fclose(info->file);
  info->file = nullptr;
  p = Pending();
  return false;
}

bool LogSplitter::Write(int index, const char* line, int length) {
  Pending& p = pending_[index];
  p.bytes.append(line, size_t(length));
  ++p.lines;
  if (p.bytes.size() < kFlushSize) return true;
  int error = 0;
  if (FlushFile(index, error) || !splitReportErrors) return true;
  return ReportFailure(true, index, ErrorText(error));
}

void LogSplitter::Finish() {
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
}
