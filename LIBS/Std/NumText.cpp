#include "NumText.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "StrFuncs.h"

char* IntToText(int64_t value, char* buffer, int radix, int size) {
  if (radix < 2 || radix > 36) radix = 10;
  char digits[72];
  char* p = digits + sizeof digits;
  *--p = 0;
  // Work on the magnitude as unsigned so INT64_MIN has one.
  uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  do {
    unsigned d = unsigned(magnitude % unsigned(radix));
    *--p = char(d < 10 ? '0' + d : 'A' + d - 10);
    magnitude /= unsigned(radix);
  } while (magnitude);
  if (value < 0) *--p = '-';
  return StrCopy(buffer, p, size);
}

const char* GroupDigits(const char* digits, char separator) {
  static char result[50];
  constexpr int kKeep = int(sizeof result) - 1;
  if (!digits) digits = "";
  if (separator == 0) return StrCopy(result, digits, sizeof result);
  int len = int(std::strlen(digits));
  int out = 0;
  for (int i = 0; i < len && out < kKeep; ++i) {
    if (i > 0 && (len - i) % 3 == 0) {
      result[out++] = separator;
      if (out >= kKeep) break;
    }
    result[out++] = digits[i];
  }
  result[out] = 0;
  return result;
}

char* SizeToHuman(int64_t value, char* buffer, int size) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  char text[40];
  if (magnitude < 1024) {
    snprintf(text, sizeof text, "%s%u B", negative ? "-" : "", unsigned(magnitude));
    return StrCopy(buffer, text, size);
  }
  int unit = 1;
  while (unit + 1 < int(std::size(kUnits)) && magnitude >> (10 * (unit + 1)) != 0) ++unit;
  // Rounded half up to tenths or to whole units; 128 bits hold ten times any value.
  auto rounded = [magnitude](int u, unsigned scale) {
    const unsigned __int128 half = (unsigned __int128)1 << (10 * u - 1);
    return uint64_t(((unsigned __int128)magnitude * scale + half) >> (10 * u));
  };
  uint64_t tenths = rounded(unit, 10);
  uint64_t whole = rounded(unit, 1);
  if (tenths >= 1000 && whole >= 1024 && unit + 1 < int(std::size(kUnits))) {
    ++unit;
    tenths = rounded(unit, 10);
  }
  const char* sign = negative ? "-" : "";
  if (tenths < 1000)
    snprintf(text, sizeof text, "%s%u.%u %s", sign, unsigned(tenths / 10), unsigned(tenths % 10), kUnits[unit]);
  else
    snprintf(text, sizeof text, "%s%llu %s", sign, static_cast<unsigned long long>(whole), kUnits[unit]);
  return StrCopy(buffer, text, size);
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Plain form over [begin, end): digits from the last one back, wrapping at the width.
// checkRadix: a digit not below the radix fails (the signed form).
template <typename U>
bool ParsePlain(const char* begin, const char* end, int radix, bool checkRadix, U& out) {
  while (end > begin && end[-1] == ' ') --end;
  if (end == begin) return false;
  U value = 0, power = 1;
  for (const char* p = end; p > begin;) {
    int d = DigitValue(*--p);
    if (d < 0 || (checkRadix && d >= radix)) return false;
    value = U(value + U(U(d) * power));
    power = U(power * U(radix));
  }
  out = value;
  return true;
}

bool OnlySpaces(const char* text) {
  for (; *text; ++text)
    if (*text != ' ') return false;
  return true;
}

template <typename U>
U PlainUnsigned(const char* text, int radix, U def) {
  if (!text || OnlySpaces(text)) return def;
  U value;
  return ParsePlain<U>(text, text + std::strlen(text), radix, false, value) ? value : def;
}

// Prefixed form for an unsigned width: quotes, 0x / 0 prefixes, b / h suffixes.
template <typename U>
bool ParsePrefixed(const char* text, int radix, bool checkRadix, U& out) {
  size_t len = std::strlen(text);
  if (len == 0 || OnlySpaces(text)) return false;
  if (text[0] == '\'') {
    out = U(static_cast<unsigned char>(text[1]));
    return true;
  }
  if (text[0] == '"') {
    U value = 0;
    for (size_t i = 1; i <= sizeof(U) && text[i]; ++i)
      value = U((uint64_t(value) << 8) | static_cast<unsigned char>(text[i]));
    out = value;
    return true;
  }
  const char* end = text + len;
  if (text[0] == '0') {
    if (text[1] == 'x' || text[1] == 'X') return ParsePlain<U>(text + 2, end, 16, checkRadix, out);
    return ParsePlain<U>(text + 1, end, 8, checkRadix, out);
  }
  char last = end[-1];
  if (last == 'b' || last == 'B') return ParsePlain<U>(text, end - 1, 2, checkRadix, out);
  if (last == 'h' || last == 'H') return ParsePlain<U>(text, end - 1, 16, checkRadix, out);
  return ParsePlain<U>(text, end, radix, checkRadix, out);
}

template <typename U>
U PrefixedUnsigned(const char* text, int radix, U def) {
  if (!text) return def;
  U value;
  return ParsePrefixed<U>(text, radix, false, value) ? value : def;
}

}  // namespace

uint8_t TextToUInt8(const char* text, int radix, uint8_t def) { return PlainUnsigned<uint8_t>(text, radix, def); }
uint16_t TextToUInt16(const char* text, int radix, uint16_t def) { return PlainUnsigned<uint16_t>(text, radix, def); }
uint32_t TextToUInt32(const char* text, int radix, uint32_t def) { return PlainUnsigned<uint32_t>(text, radix, def); }

int32_t TextToInt32(const char* text, int radix, int32_t def) {
  if (!text || OnlySpaces(text)) return def;
  bool negative = text[0] == '-';
  const char* digits = text + (negative ? 1 : 0);
  uint32_t value;
  if (!ParsePlain<uint32_t>(digits, digits + std::strlen(digits), radix, true, value)) return def;
  return int32_t(negative ? 0u - value : value);
}

uint8_t PrefixedToUInt8(const char* text, int radix, uint8_t def) { return PrefixedUnsigned<uint8_t>(text, radix, def); }
uint16_t PrefixedToUInt16(const char* text, int radix, uint16_t def) { return PrefixedUnsigned<uint16_t>(text, radix, def); }
uint32_t PrefixedToUInt32(const char* text, int radix, uint32_t def) { return PrefixedUnsigned<uint32_t>(text, radix, def); }

int32_t PrefixedToInt32(const char* text, int radix, int32_t def) {
  if (!text || OnlySpaces(text)) return def;
  bool negative = text[0] == '-';
  uint32_t value;
  if (!ParsePrefixed<uint32_t>(text + (negative ? 1 : 0), radix, true, value)) return def;
  return int32_t(negative ? 0u - value : value);
}
