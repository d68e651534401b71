#include "LogRecord.h"

#include <fnmatch.h>

#include <cstring>
#include <string>

#include "ProcessInfo.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Two digits at s into value; advances s.
bool TwoDigits(const char*& s, int& value) {
  if (!IsDigit(s[0]) || !IsDigit(s[1])) return false;
  value = (s[0] - '0') * 10 + (s[1] - '0');
  s += 2;
  return true;
}

bool LocalTm(time_t seconds, struct tm& t) {
  tzset();  // localtime_r need not notice a changed TZ by itself
  return localtime_r(&seconds, &t) != nullptr;
}

// Years the 16-bit field and the four-digit texts hold.
bool YearFits(const struct tm& t) { return t.tm_year + 1900 >= 1 && t.tm_year + 1900 <= 9999; }

}  // namespace

void RecordText::Assign(const char* s, int n) {
  if (!s) {
    text_.clear();
    return;
  }
  const size_t limit = n < 0 ? std::strlen(s) : size_t(n);
  const void* nul = n < 0 ? nullptr : std::memchr(s, 0, limit);
  text_.assign(s, nul ? size_t(static_cast<const char*>(nul) - s) : limit);
}

void TimeInfo::FromTm(const struct tm& t) {
  year = uint16_t(t.tm_year + 1900);
  month = uint16_t(t.tm_mon + 1);
  day = uint16_t(t.tm_mday);
  hour = uint16_t(t.tm_hour);
  minute = uint16_t(t.tm_min);
  second = uint16_t(t.tm_sec);
}

void TimeInfo::FromTime(time_t seconds) {
  Clear();
  struct tm t;
  if (seconds == 0 || !LocalTm(seconds, t) || !YearFits(t)) return;
  FromTm(t);
}

struct tm* TimeInfo::ToTm(struct tm* dst) const {
  static struct tm shared;
  if (!dst) dst = &shared;
  std::memset(dst, 0, sizeof *dst);
  dst->tm_sec = second;
  dst->tm_min = minute;
  dst->tm_hour = hour;
  dst->tm_mday = day;
  dst->tm_mon = month - 1;
  dst->tm_year = year - 1900;
  dst->tm_isdst = -1;
  return dst;
}

time_t TimeInfo::ToTime(time_t* out) const {
  static time_t shared;
  if (!out) out = &shared;
  struct tm t;
  *out = IsEmpty() ? 0 : mktime(ToTm(&t));
  return *out;
}

char* TimeInfo::Format(char* buffer, int size, const char* format) const {
  static char shared[30];
  if (!buffer) {
    buffer = shared;
    size = int(sizeof shared);
  }
  if (size <= 0) return buffer;
  if (!format) format = "%d-%m-%Y %H:%M:%S";
  struct tm t;
  // strftime leaves the buffer undefined when the text does not fit.
  if (strftime(buffer, size_t(size), format, ToTm(&t)) == 0) buffer[0] = 0;
  return buffer;
}

bool TimeInfo::Parse(const char* s) {
  Clear();
  if (!s) return false;
  TimeInfo r;
  int d, m, y, v;
  if (!TwoDigits(s, d) || d < 1 || d > 31) return false;
  if (*s != '-' && *s != '/') return false;
  ++s;
  if (!TwoDigits(s, m) || m < 1 || m > 12) return false;
  if (*s != '-' && *s != '/') return false;
  ++s;
  if (!TwoDigits(s, y)) return false;
  if (IsDigit(*s)) {
    int low;
    if (!TwoDigits(s, low)) return false;
    y = y * 100 + low;
  } else {
    y += y < 10 ? 2000 : 1900;
  }
  r.day = uint16_t(d);
  r.month = uint16_t(m);
  r.year = uint16_t(y);
  // The time of day is optional, and so is each part after the hour.
  if (*s) {
    if (*s++ != ' ' || !TwoDigits(s, v)) return false;
    r.hour = uint16_t(v);
    if (*s) {
      if (*s++ != ':' || !TwoDigits(s, v)) return false;
      r.minute = uint16_t(v);
      if (*s) {
        if (*s++ != ':' || !TwoDigits(s, v)) return false;
        r.second = uint16_t(v);
      }
    }
  }
  *this = r;
  return true;
}

int TimeInfo::Compare(const TimeInfo& a, const TimeInfo& b, bool dateOnly) {
  if (a.year != b.year) return int(a.year) - int(b.year);
  if (a.month != b.month) return int(a.month) - int(b.month);
  if (a.day != b.day) return int(a.day) - int(b.day);
  if (dateOnly) return 0;
  if (a.hour != b.hour) return int(a.hour) - int(b.hour);
  if (a.minute != b.minute) return int(a.minute) - int(b.minute);
  return int(a.second) - int(b.second);
}

LocalTimeCache::LocalTimeCache() { tzset(); }

void LocalTimeCache::FromTime(time_t seconds, TimeInfo& out) {
  if (seconds == 0) {
    out.Clear();
    return;
  }
  if (seconds >= lo_ && seconds < hi_) {
    int s = int(seconds - lo_);
    out = day_;
    out.hour = uint16_t(s / 3600);
    out.minute = uint16_t(s / 60 % 60);
    out.second = uint16_t(s % 60);
    return;
  }
  ++misses_;
  out.Clear();
  struct tm t;
  if (!localtime_r(&seconds, &t) || !YearFits(t)) return;
  out.FromTm(t);
  if (seconds >= oddLo_ && seconds < oddHi_) return;  // known not to be cacheable
  // Cache the day only when every hour of it has the offset of this
  // conversion and starts where a linear day would put it: that leaves out
  // the days of a daylight-saving change and anything else irregular.
  time_t lo = seconds - (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
  hi_ = lo_ = 0;
  oddLo_ = lo;
  oddHi_ = lo + 86400;
  if (seconds >= oddHi_) return;  // a leap second
  for (int h = 0; h <= 24; ++h) {
    int want = h < 24 ? h * 3600 : 86399;
    time_t probe = lo + want;
    struct tm p;
    if (!localtime_r(&probe, &p)) return;
    if (p.tm_gmtoff != t.tm_gmtoff || p.tm_mday != t.tm_mday || p.tm_mon != t.tm_mon ||
        p.tm_year != t.tm_year || p.tm_hour * 3600 + p.tm_min * 60 + p.tm_sec != want)
      return;
  }
  oddHi_ = oddLo_ = 0;
  lo_ = lo;
  hi_ = lo + 86400;
  day_ = out;
  day_.hour = day_.minute = day_.second = 0;
}

const char* KeyText(const UrlInfo& record, int kind) {
  switch (kind) {
    case gkSite:
      return record.site.Text();
    case gkAddress:
      return record.host.Text();
    case gkDate:
      return record.time.Format(nullptr, 0, "%d-%m-%Y");
    default:
      return nullptr;
  }
}

void SetKey(UrlInfo& record, int kind, const char* text) {
  char key[1000];
  size_t n = 0;
  if (text) {
    while (n < sizeof key - 1 && text[n] && text[n] != '\t') ++n;
    std::memcpy(key, text, n);
  }
  key[n] = 0;
  switch (kind) {
    case gkSite:
      record.site = key;
      break;
    case gkAddress:
      record.host = key;
      break;
    case gkDate:
      record.time.Parse(key);
      break;
    default:
      break;
  }
}

FileInfo::~FileInfo() {
  if (file) fclose(file);
}

int FileArray::Add(FileInfo* info) {
  items_.emplace_back(info);
  return Count() - 1;
}

namespace {

// Readers poll once per line: the coarse clock costs a fraction of the
// precise one, and its few milliseconds of grain do not matter at 700 ms.
uint32_t CoarseTickMs() {
  timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return platform::TickMs();
  return uint32_t(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
}

}  // namespace

PRPeriod::PRPeriod(uint32_t periodMs, TickSource ticks)
    : record_(new Record), ticks_(ticks ? ticks : CoarseTickMs) {
  uint32_t now = ticks_();
  *record_ = Record{kMagic, now, now, periodMs, 0};
}

PRPeriod::~PRPeriod() { Free(); }

void PRPeriod::Free() {
  if (!record_) return;
  record_->tag = 0;
  delete record_;
  record_ = nullptr;
}

bool PRPeriod::Elapsed(Record* record, uint32_t now) {
  if (!record || record->tag != kMagic) return false;
  record->now = now;
  record->elapsed = now - record->start;  // unsigned: survives the tick's wrap
  if (record->elapsed < record->period) return false;
  record->start = now;
  return true;
}

bool PRPeriod::Elapsed() { return record_ && Elapsed(record_, ticks_()); }

uint32_t PRPeriod::LastElapsed() const { return record_ ? record_->elapsed : 0; }

int FormatOfFile(const char* path) {
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  std::string name = slash ? slash + 1 : path ? path : "";
  for (int f = 0; f < kLogFormatCount; ++f) {
    const char* masks = std::strchr(kLogFormats[f].filter, '|');
    if (!masks) continue;
    // A filter may list several masks separated by ";".
    std::string list = masks + 1;
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string mask = list.substr(start, end - start);
      if (!mask.empty() && fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return f;
      start = end + 1;
    }
  }
  return kFormatSquid;
}
