#pragma once
// The Squid native line scan done the plain way: sscanf with the log's format
// into buffers that hold any piece, then the URL cut with C string calls.
// The fast reader must agree with it on every input.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogRecord.h"
#include "SquidReader.h"

struct SquidRefFields {
  long long seconds = 0;  // 64 bits: times after 2038 do not wrap
  int millis = 0, elapsed = 0;
  long long bytes = 0;
  std::string client, code, method, url, ident, hierarchy;
};

// piece: one piece as fgets hands it out; sscanf sees it up to its first NUL.
inline bool SquidRefScan(const std::string& piece, SquidRefFields& f) {
  std::vector<char> b(6 * (piece.size() + 1));
  char* client = &b[0 * (piece.size() + 1)];
  char* code = &b[1 * (piece.size() + 1)];
  char* method = &b[2 * (piece.size() + 1)];
  char* url = &b[3 * (piece.size() + 1)];
  char* ident = &b[4 * (piece.size() + 1)];
  char* hier = &b[5 * (piece.size() + 1)];
  int n = sscanf(piece.c_str(), "%lld.%d %d %s %s %lld %s %s %s %s", &f.seconds, &f.millis, &f.elapsed, client,
                 code, &f.bytes, method, url, ident, hier);
  if (n != 10) return false;
  f.client = client;
  f.code = code;
  f.method = method;
  f.url = url;
  f.ident = ident;
  f.hierarchy = hier;
  return true;
}

inline bool SquidRefParse(const std::string& piece, UrlInfo& r) {
  SquidRefFields f;
  if (!SquidRefScan(piece, f)) return false;
  const char* h = f.hierarchy.c_str();
  if (strncmp(h, "DIRECT/", 7) && strncmp(h, "HIER_DIRECT/", 12) && strncmp(h, "TIMEOUT_DIRECT/", 15) &&
      strncmp(h, "TIMEOUT_HIER_DIRECT/", 20))
    return false;
  std::vector<char> url(f.url.begin(), f.url.end());
  url.push_back(0);
  char* u = url.data();
  char* p = strchr(u, '/');
  if (p && p[1] == '/') p = strchr(p + 2, '/');
  if (p) {
    if (char* c = strchr(p, ':')) *c = 0;
    *p = 0;
    r.site = u;
    r.url = p + 1;
  } else {
    if (char* c = strchr(u, ':')) *c = 0;
    r.site = u;
    r.url = "";
  }
  r.host = f.client.c_str();
  r.size = f.bytes;
  r.time.FromTime(time_t(f.seconds));
  return true;
}

// Every record the plain way: fgets pieces of at most kSquidPieceSize characters.
inline std::vector<UrlInfo> SquidRefReadFile(const char* path) {
  std::vector<UrlInfo> out;
  FILE* f = fopen(path, "r");
  if (!f) return out;
  std::vector<char> buf(kSquidPieceSize + 1);
  UrlInfo r;
  long before = ftell(f);
  while (fgets(buf.data(), int(buf.size()), f)) {
    long after = ftell(f);
    std::string piece(buf.data(), size_t(after - before));  // NULs included, as read
    before = after;
    if (SquidRefParse(piece, r)) out.push_back(r);
  }
  fclose(f);
  return out;
}

inline bool SameRecord(const UrlInfo& a, const UrlInfo& b) {
  return a.site.Length() == b.site.Length() && !strcmp(a.site.Text(), b.site.Text()) &&
         a.url.Length() == b.url.Length() && !strcmp(a.url.Text(), b.url.Text()) &&
         a.host.Length() == b.host.Length() && !strcmp(a.host.Text(), b.host.Text()) && a.size == b.size &&
         TimeInfo::Compare(a.time, b.time, false) == 0;
}

inline std::string ShowRecord(const UrlInfo& r) {
  char buf[160];
  snprintf(buf, sizeof buf, " size=%lld time=%04d-%02d-%02d %02d:%02d:%02d", (long long)r.size, r.time.year,
           r.time.month, r.time.day, r.time.hour, r.time.minute, r.time.second);
  return std::string("site=") + r.site.Text() + " url=" + r.url.Text() + " host=" + r.host.Text() + buf;
}
