#include "StrFuncs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Collate.h"
#include "Errors.h"
#include "MyString.h"

int StrLen(const char* s) { return s ? int(std::strlen(s)) : 0; }

const char* StrChr(const char* s, int c) { return s ? std::strchr(s, c) : nullptr; }
char* StrChr(char* s, int c) { return s ? std::strchr(s, c) : nullptr; }

const char* StrRChr(const char* s, int c) {
  if (!s || !*s) return nullptr;
  for (const char* p = s + std::strlen(s); p > s; --p)
    if (*p == char(c)) return p;
  return nullptr;
}
char* StrRChr(char* s, int c) { return const_cast<char*>(StrRChr(static_cast<const char*>(s), c)); }

const char* StrEnd(const char* s) { return s ? s + std::strlen(s) : nullptr; }

int StrIndex(const char* s, int c, int count) {
  if (!s) return -1;
  for (int i = 0; s[i] && (count < 0 || i < count); ++i)
    if (s[i] == char(c)) return i;
  return -1;
}

char* StrCopy(char* dst, const char* src, int n) {
  if (!dst) return nullptr;
  if (!src || n == 0) {
    *dst = 0;
    return dst;
  }
  size_t len = std::strlen(src);
  if (n > 0 && len > size_t(n - 1)) len = size_t(n - 1);
  std::memmove(dst, src, len);
  dst[len] = 0;
  return dst;
}

char* StrAppend(char* dst, const char* src, int n) {
  if (!dst) return nullptr;
  if (!src || !*src) return dst;
  if (n == 0) {
    *dst = 0;
    return dst;
  }
  size_t have = n < 0 ? std::strlen(dst) : strnlen(dst, size_t(n));
  if (n > 0 && have >= size_t(n)) return dst;
  size_t add = std::strlen(src);
  if (n > 0 && have + add > size_t(n - 1)) add = size_t(n - 1) - have;
  std::memmove(dst + have, src, add);
  dst[have + add] = 0;
  return dst;
}

int StrCompare(const char* a, const char* b, int n, bool caseSensitive) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  size_t na = n < 0 ? std::strlen(a) : strnlen(a, size_t(n));
  size_t nb = n < 0 ? std::strlen(b) : strnlen(b, size_t(n));
  int r = platform::CollateCompare(a, na, b, nb, caseSensitive);
  if (r == platform::kCollateFailed) Fatal("!CompareString");
  return r;
}

int FormatToV(char* buffer, int size, const char* format, va_list args) {
  if (!format) format = "";
  if (!buffer || size == 0) return std::vsnprintf(nullptr, 0, format, args);
  if (size < 0) return std::vsprintf(buffer, format, args);
  if (size == 1) {
    *buffer = 0;
    return 0;
  }
  return std::vsnprintf(buffer, size_t(size), format, args);
}

int FormatTo(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = FormatToV(buffer, size, format, args);
  va_end(args);
  return r;
}

int FormatToUnbounded(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int r = FormatToV(buffer, -1, format, args);
  va_end(args);
  return r;
}

namespace {
constexpr int kSharedFormatSize = 10000;
std::mutex g_sharedFormatLock;
char* g_sharedFormat = nullptr;
}  // namespace

const char* FormatShared(const char* format, ...) {
  std::lock_guard<std::mutex> guard(g_sharedFormatLock);
  if (!g_sharedFormat) {
    g_sharedFormat = static_cast<char*>(std::calloc(kSharedFormatSize + 1, 1));
    if (!g_sharedFormat) Fatal("!Alloc memory for message");
  }
  va_list args;
  va_start(args, format);
  FormatToV(g_sharedFormat, kSharedFormatSize, format, args);
  va_end(args);
  return g_sharedFormat;
}

int GetDelimitedCount(const char* text, const char* separators) {
  if (!text || !*text || !separators || !*separators) return 0;
  int count = 1;
  for (const char* p = text; *p; ++p)
    if (std::strchr(separators, *p)) ++count;
  return count;
}

MyString GetDelimitedField(const char* text, int index, const char* separators) {
  MyString field;
  field.Assign("");
  if (!text || !separators || index < 1) return field;
  int current = 1;
  const char* start = text;
  for (const char* p = text;; ++p) {
    bool end = *p == 0;
    if (end || (*separators && std::strchr(separators, *p))) {
      if (current == index) {
        field.Assign(start, int(p - start));
        return field;
      }
      if (end) return field;
      ++current;
      start = p + 1;
    }
  }
}

const MyString& GetDelimitedFieldShared(const char* text, int index, const char* separators) {
  static MyString shared;
  shared = GetDelimitedField(text, index, separators);
  return shared;
}
