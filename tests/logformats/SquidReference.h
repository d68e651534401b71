#pragma once
// The Squid native line scan done the plain way: sscanf with the log's format
// into buffers that hold any piece, then the URL cut with C string calls;
// and the lines of a file cut one character at a time. The fast reader must
// agree with it on every input.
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

// Capitals, digits and "_" up to a "/": the shape of the hierarchy field.
inline bool SquidRefHierarchyShaped(const char* word) {
  const char* slash = strchr(word, '/');
  return slash && slash > word && strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == size_t(slash - word);
}

// piece: one line or piece as the reader hands it out; sscanf sees it up to
// its first NUL. A tenth field without the hierarchy's shape is a user name
// with blanks: the first later word with that shape is the hierarchy.
inline bool SquidRefScan(const std::string& piece, SquidRefFields& f) {
  std::vector<char> b(7 * (piece.size() + 1));
  char* client = &b[0 * (piece.size() + 1)];
  char* code = &b[1 * (piece.size() + 1)];
  char* method = &b[2 * (piece.size() + 1)];
  char* url = &b[3 * (piece.size() + 1)];
  char* ident = &b[4 * (piece.size() + 1)];
  char* hier = &b[5 * (piece.size() + 1)];
  char* word = &b[6 * (piece.size() + 1)];
  int identAt = 0, after = 0;
  const char* text = piece.c_str();
  int n = sscanf(text, "%lld.%d %d %s %s %lld %s %s %n%s %s%n", &f.seconds, &f.millis, &f.elapsed, client, code,
                 &f.bytes, method, url, &identAt, ident, hier, &after);
  if (n != 10) return false;
  f.client = client;
  f.code = code;
  f.method = method;
  f.url = url;
  f.ident = ident;
  f.hierarchy = hier;
  if (!SquidRefHierarchyShaped(hier)) {
    int userEnd = after;
    for (int at = after;;) {
      int start = 0, stop = 0;
      if (sscanf(text + at, " %n%s%n", &start, word, &stop) != 1) break;
      if (SquidRefHierarchyShaped(word)) {
        f.ident.assign(text + identAt, size_t(userEnd - identAt));
        f.hierarchy = word;
        break;
      }
      at += stop;
      userEnd = at;
    }
  }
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
    char* close = u[0] == '[' ? strchr(u, ']') : nullptr;
    if (char* c = strchr(close ? close : u, ':')) *c = 0;
    r.site = u;
    r.url = "";
  }
  r.host = f.client.c_str();
  r.size = f.bytes;
  r.time.FromTime(time_t(f.seconds));
  return true;
}

// The lines of a text the plain way, one character at a time: a line ends
// at "\n", "\r\n", a lone "\r" or a NUL, and a line longer than limit
// characters before its end is cut into pieces of limit characters.
inline std::vector<std::string> SquidRefLines(const std::string& text, size_t limit) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (line.size() == limit) {
      lines.push_back(line);
      line.clear();
    }
    const char c = text[i];
    line += c;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') line += text[++i];
    if (c == '\n' || c == '\r' || c == '\0') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Every record the plain way: the lines of the file; a piece cut at the limit is no record.
inline std::vector<UrlInfo> SquidRefReadFile(const char* path) {
  std::vector<UrlInfo> out;
  FILE* f = fopen(path, "rb");
  if (!f) return out;
  std::string text;
  char block[65536];
  for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
  fclose(f);
  UrlInfo r;
  for (const std::string& line : SquidRefLines(text, size_t(kSquidPieceSize))) {
    const char last = line.back();
    if (line.size() >= size_t(kSquidPieceSize) && last != '\n' && last != '\r' && last != '\0') continue;
    if (SquidRefParse(line, r)) out.push_back(r);
  }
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
