#pragma once
// The browse time test done the plain way, and what a browse record must look
// like; the fast reader and the fuzzer check themselves against these.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LogRecord.h"

// The names compared without case over their four characters, then sscanf
// with the log's format.
inline bool BrowseRefTime(const char* text, TimeInfo& t) {
  static const char* const days[] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
  static const char* const months[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                       "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
  if (strlen(text) != 24) return false;
  bool day = false;
  for (const char* d : days) day = day || strncasecmp(text, d, 4) == 0;
  int month = 0;
  for (int i = 0; i < 12 && !month; ++i)
    if (strncasecmp(text + 4, months[i], 4) == 0) month = i + 1;
  if (!day || !month) return false;
  int d, h, mi, s, y;
  if (sscanf(text + 8, "%02d %02d:%02d:%02d %4d", &d, &h, &mi, &s, &y) != 5) return false;
  t.year = uint16_t(y);
  t.month = uint16_t(month);
  t.day = uint16_t(d);
  t.hour = uint16_t(h);
  t.minute = uint16_t(mi);
  t.second = uint16_t(s);
  return true;
}

// Why a record the browse reader handed over is not one it may hand over;
// null when it is well formed.
inline const char* BrowseRecordFault(const UrlInfo& r) {
  if (r.site.Length() == 0) return "empty site";
  // The colons of an IPv6 address in brackets at its start are its own.
  const char* close = r.site.Text()[0] == '[' ? strchr(r.site.Text(), ']') : nullptr;
  if (strchr(r.site.Text(), '/') || strchr(close ? close : r.site.Text(), ':')) return "site with a slash or colon";
  if (!strcmp(r.site.Text(), "*")) return "site *";
  if (r.url.Length() == 0) return "empty url";
  if (!strcmp(r.host.Text(), "0.0.0.0")) return "host 0.0.0.0";
  if (strpbrk(r.host.Text(), ",\r\n") || strpbrk(r.url.Text(), "\"\r\n") || strpbrk(r.site.Text(), "\"\r\n"))
    return "a delimiter inside a field";
  if (r.size == 0) return "size 0";
  if (r.time.month < 1 || r.time.month > 12) return "month outside the names";
  if (int(strlen(r.site.Text())) != r.site.Length() || int(strlen(r.url.Text())) != r.url.Length() ||
      int(strlen(r.host.Text())) != r.host.Length())
    return "length out of step";
  return nullptr;
}

// Whether writing r as a browse line and reading it back must give r again:
// sizes the writer prints unsigned and times it cannot print in 24
// characters do not come back, nor a site that reads as a scheme.
inline bool BrowseLineRoundTrips(const UrlInfo& r) {
  const TimeInfo& t = r.time;
  return r.size > 0 && t.day <= 99 && t.hour <= 99 && t.minute <= 99 && t.second <= 99 && t.year <= 9999 &&
         strcmp(r.site.Text(), "http") != 0 && strcmp(r.site.Text(), "ftp") != 0;
}

inline bool SameBrowseRecord(const UrlInfo& a, const UrlInfo& b) {
  return !strcmp(a.site.Text(), b.site.Text()) && !strcmp(a.url.Text(), b.url.Text()) &&
         !strcmp(a.host.Text(), b.host.Text()) && a.size == b.size &&
         TimeInfo::Compare(a.time, b.time, false) == 0;
}
