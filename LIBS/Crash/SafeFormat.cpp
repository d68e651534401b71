#include "SafeFormat.h"

#include <cstddef>
#include <cstdint>

namespace {

class Out {
 public:
  Out(char* buffer, int size) : buffer_(buffer), size_(size > 0 && buffer ? size : 0) {}
  void Put(char c) {
    if (length_ + 1 < size_) buffer_[length_] = c;
    ++length_;
  }
  void Repeat(char c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  int Finish() {
    if (size_ > 0) buffer_[length_ < size_ ? length_ : size_ - 1] = 0;
    return length_;
  }

 private:
  char* buffer_;
  int size_;
  int length_ = 0;
};

struct Spec {
  bool left = false, zero = false, plus = false, space = false;
  int width = 0;
  int precision = -1;
};

void PutText(Out& out, const char* s, const Spec& spec) {
  if (!s) s = "(null)";
  int n = 0;
  while (s[n] && (spec.precision < 0 || n < spec.precision)) ++n;
  if (!spec.left) out.Repeat(' ', spec.width - n);
  for (int i = 0; i < n; ++i) out.Put(s[i]);
  if (spec.left) out.Repeat(' ', spec.width - n);
}

void PutNumber(Out& out, uint64_t magnitude, bool negative, int base, bool upper, const Spec& spec) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[magnitude % unsigned(base)];
    magnitude /= unsigned(base);
  } while (magnitude);
  if (spec.precision == 0 && n == 1 && digits[0] == '0') n = 0;
  char sign = negative ? '-' : spec.plus ? '+' : spec.space ? ' ' : 0;
  int zeros = spec.precision > n ? spec.precision - n : 0;
  int total = n + zeros + (sign ? 1 : 0);
  bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
  if (zeroPad) zeros += spec.width > total ? spec.width - total : 0;
  total = n + zeros + (sign ? 1 : 0);
  if (!spec.left) out.Repeat(' ', spec.width - total);
  if (sign) out.Put(sign);
  out.Repeat('0', zeros);
  while (n) out.Put(digits[--n]);
  if (spec.left) out.Repeat(' ', spec.width - total);
}

}  // namespace

int SafeFormatV(char* buffer, int size, const char* format, va_list args) {
  Out out(buffer, size);
  if (!format) return out.Finish();
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    const char* start = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else if (*p == '+') spec.plus = true;
      else if (*p == ' ') spec.space = true;
      else break;
    }
    if (*p == '*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) {
        spec.left = true;
        spec.width = -spec.width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      spec.precision = 0;
      if (*p == '*') {
        spec.precision = va_arg(args, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
      }
    }
    int longs = 0;  // -2 hh, -1 h, 0 int, 1 long, 2 long long
    for (;; ++p) {
      if (*p == 'h') --longs;
      else if (*p == 'l') ++longs;
      else if (*p == 'z' || *p == 'j' || *p == 't') longs = 1;
      else break;
    }
    char conversion = *p;
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t v = longs >= 1 ? (longs == 1 ? int64_t(va_arg(args, long)) : int64_t(va_arg(args, long long)))
                               : int64_t(va_arg(args, int));
        if (longs == -1) v = int16_t(v);
        if (longs == -2) v = int8_t(v);
        uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        PutNumber(out, magnitude, v < 0, 10, false, spec);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = longs >= 1 ? (longs == 1 ? uint64_t(va_arg(args, unsigned long))
                                              : uint64_t(va_arg(args, unsigned long long)))
                                : uint64_t(va_arg(args, unsigned));
        if (longs == -1) v = uint16_t(v);
        if (longs == -2) v = uint8_t(v);
        PutNumber(out, v, false, conversion == 'u' ? 10 : 16, conversion == 'X', spec);
        break;
      }
      case 'p': {
        out.Put('0');
        out.Put('x');
        PutNumber(out, uint64_t(reinterpret_cast<uintptr_t>(va_arg(args, void*))), false, 16, false, spec);
        break;
      }
      case 'c': {
        char c = char(va_arg(args, int));
        if (!spec.left) out.Repeat(' ', spec.width - 1);
        out.Put(c);
        if (spec.left) out.Repeat(' ', spec.width - 1);
        break;
      }
      case 's':
        PutText(out, va_arg(args, const char*), spec);
        break;
      case '%':
        out.Put('%');
        break;
      default:
        // Unknown: copy the directive as written.
        for (const char* q = start; q <= p && *q; ++q) out.Put(*q);
        if (!*p) return out.Finish();
        break;
    }
  }
  return out.Finish();
}

int SafeFormat(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = SafeFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}
