#include "Collate.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "AsciiCollation.h"

namespace platform {
namespace {

struct Collation {
  UCollator* withCase = nullptr;    // tertiary strength
  UCollator* ignoreCase = nullptr;  // secondary strength
  AsciiCollation ascii;
  bool caseBlind = false;  // each ASCII capital weighs as its small letter ignoring case
};

Collation g_collation;
std::once_flag g_opened;

// The POSIX name of the collation locale ("de_DE.UTF-8@euro" gives "de_DE");
// "" for the C locale, which ICU knows as the root collation.
std::string EnvironmentLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") name.clear();
  return name;
}

UCollator* OpenCollator(const char* locale, UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale, &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(collator, strength);
  return collator;
}

void Close(Collation& c) {
  ucol_close(c.withCase);
  ucol_close(c.ignoreCase);
  c = Collation();
}

bool Open(Collation& c, const char* locale) {
  std::string name = locale && *locale ? std::string(locale) : EnvironmentLocale();
  c.withCase = OpenCollator(name.c_str(), UCOL_TERTIARY);
  c.ignoreCase = OpenCollator(name.c_str(), UCOL_SECONDARY);
  if (!c.withCase || !c.ignoreCase) {
    Close(c);
    return false;
  }
  c.ascii = DeriveAsciiCollation(c.withCase);
  c.caseBlind = c.ascii.usable;
  for (int letter = 'A'; letter <= 'Z'; ++letter)
    if (c.ascii.primary[letter] != c.ascii.primary[letter + ('a' - 'A')]) c.caseBlind = false;
  return true;
}

const Collation& Current() {
  std::call_once(g_opened, [] { Open(g_collation, nullptr); });
  return g_collation;
}

bool IsValidText(const char* s, size_t n) { return (s || n == 0) && n <= size_t(INT32_MAX); }

// A byte that does not belong to a well-formed UTF-8 sequence stands for the
// Latin-1 character of its value (so a cp1251 or Latin-1 text keeps its
// differences); out of the range of code points, for the tie-break below.
constexpr UChar32 kStrayByte = 0x110000;

// The next character of s at i: a code point, or kStrayByte + the byte.
UChar32 NextChar(const uint8_t* s, int32_t& i, int32_t n) {
  int32_t start = i;
  UChar32 c;
  U8_NEXT(s, i, n, c);
  if (c >= 0) return c;
  i = start + 1;
  return kStrayByte + s[start];
}

uint64_t Load8(const void* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool IsWellFormed(const uint8_t* s, int32_t n) {
  for (int32_t i = 0; i < n;) {
    if (i + 8 <= n && (Load8(s + i) & kHighBits) == 0) {
      i += 8;
      continue;
    }
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (NextChar(s, i, n) >= kStrayByte) return false;
  }
  return true;
}

// Needs room for n units: no character takes more units than bytes.
size_t Decode(const uint8_t* s, int32_t n, char16_t* out) {
  size_t k = 0;
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out[k++] = s[i++];
      continue;
    }
    UChar32 c = NextChar(s, i, n);
    if (c >= kStrayByte) c -= kStrayByte;
    if (U_IS_BMP(c)) {
      out[k++] = char16_t(c);
    } else {
      out[k++] = char16_t(U16_LEAD(c));
      out[k++] = char16_t(U16_TRAIL(c));
    }
  }
  return k;
}

int Sign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

int ByteOrder(const char* a, size_t na, const char* b, size_t nb) {
  size_t n = std::min(na, nb);
  int r = n ? std::memcmp(a, b, n) : 0;
  if (r) return Sign(r);
  return na < nb ? -1 : na > nb ? 1 : 0;
}

int AsciiLower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// AsciiLower of eight ASCII bytes at once (no byte above 0x7F, so no carry
// crosses a byte).
uint64_t AsciiLower8(uint64_t x) {
  uint64_t atLeastA = x + 0x3F3F3F3F3F3F3F3Full;    // high bit set from 'A' on
  uint64_t aboveZ = x + 0x2525252525252525ull;      // high bit set after 'Z'
  return x | ((atLeastA & ~aboveZ & kHighBits) >> 2);  // 0x80 >> 2 is the case bit
}

// Whether two texts of n bytes are pure ASCII and the same but for letter case.
bool SameAsciiIgnoringCase(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = Load8(a + i), y = Load8(b + i);
    if (((x | y) & kHighBits) || AsciiLower8(x) != AsciiLower8(y)) return false;
  }
  for (; i < n; ++i)
    if (((uint8_t(a[i]) | uint8_t(b[i])) & 0x80) || AsciiLower(uint8_t(a[i])) != AsciiLower(uint8_t(b[i])))
      return false;
  return true;
}

// TieBreak of two pure-ASCII texts, a word at a time: the fast path's.
int AsciiTieBreak(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive) {
  if (caseSensitive) return ByteOrder(a, na, b, nb);
  size_t n = std::min(na, nb), i = 0;
  for (; i + 8 <= n; i += 8)
    if (AsciiLower8(Load8(a + i)) != AsciiLower8(Load8(b + i))) break;
  for (; i < n; ++i) {
    int d = AsciiLower(uint8_t(a[i])) - AsciiLower(uint8_t(b[i]));
    if (d) return Sign(d);
  }
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// A character case-folded; a stray byte folded as the Latin-1 character of
// its value, and kept a stray byte when its folding is one (an "É" byte
// folds to the "é" byte, a "µ" byte stays itself).
UChar32 Folded(UChar32 c) {
  if (c < kStrayByte) return u_foldCase(c, U_FOLD_CASE_DEFAULT);
  const UChar32 folded = u_foldCase(c - kStrayByte, U_FOLD_CASE_DEFAULT);
  return folded <= 0xFF ? kStrayByte + folded : c;
}

// Decides between texts the collation calls equal. Only letter case may make
// texts equal ignoring case; every other difference (an ignorable control
// character, another encoding of a character, a variant form) keeps them
// apart. A stray byte is the Latin-1 letter of its value as to case, as on
// screen and in FoldCase, so that a search and the records agree on which
// texts differ in case alone: caf\xE9 and caf\xC9 do; caf\xE9 and the UTF-8
// "café" are two encodings. Code point order of the case-folded characters,
// stray bytes after every character; with case, the bytes themselves.
int TieBreak(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive) {
  if (caseSensitive) return ByteOrder(a, na, b, nb);
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  int32_t i = 0, j = 0, la = int32_t(na), lb = int32_t(nb);
  while (i < la && j < lb) {
    if (ua[i] < 0x80 && ub[j] < 0x80) {
      int d = AsciiLower(ua[i++]) - AsciiLower(ub[j++]);
      if (d) return Sign(d);
      continue;
    }
    UChar32 x = Folded(NextChar(ua, i, la)), y = Folded(NextChar(ub, j, lb));
    if (x != y) return x < y ? -1 : 1;
  }
  return i < la ? 1 : j < lb ? -1 : 0;
}

int CollatorCompare(const Collation& c, const char* a, size_t na, const char* b, size_t nb,
                    bool caseSensitive) {
  const UCollator* collator = caseSensitive ? c.withCase : c.ignoreCase;
  if (!collator) return kCollateFailed;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r;
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  if (IsWellFormed(ua, int32_t(na)) && IsWellFormed(ub, int32_t(nb))) {
    r = ucol_strcollUTF8(collator, a, int32_t(na), b, int32_t(nb), &status);
  } else {
    // ICU would read every stray byte as U+FFFD, making different texts equal.
    thread_local std::u16string buffer;
    try {
      if (buffer.size() < na + nb) buffer.resize(na + nb);
    } catch (const std::bad_alloc&) {
      return kCollateFailed;
    }
    char16_t* wa = buffer.data();
    size_t la = Decode(ua, int32_t(na), wa);
    char16_t* wb = wa + la;
    size_t lb = Decode(ub, int32_t(nb), wb);
    r = ucol_strcoll(collator, reinterpret_cast<const UChar*>(wa), int32_t(la), reinterpret_cast<const UChar*>(wb),
                     int32_t(lb));
  }
  if (U_FAILURE(status)) return kCollateFailed;
  if (r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  return TieBreak(a, na, b, nb, caseSensitive);
}

}  // namespace

int CollateCompare(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive) {
  if (!IsValidText(a, na) || !IsValidText(b, nb)) return kCollateFailed;
  const Collation& c = Current();
  if (c.ascii.usable) {
    // The usual tie ignoring case, answered without weighing: the same text in
    // other capitals.
    if (!caseSensitive && c.caseBlind && na == nb && SameAsciiIgnoringCase(a, b, na)) return 0;
    int r = AsciiCompare(c.ascii, a, na, b, nb, caseSensitive);
    if (r == 0) return AsciiTieBreak(a, na, b, nb, caseSensitive);
    if (r != kNotAscii) return r;
  }
  return CollatorCompare(c, a, na, b, nb, caseSensitive);
}

int CollateCompareSlow(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive) {
  if (!IsValidText(a, na) || !IsValidText(b, nb)) return kCollateFailed;
  return CollatorCompare(Current(), a, na, b, nb, caseSensitive);
}

bool CollateSetLocale(const char* locale) {
  Current();  // so that the lazy first opening cannot replace this one later
  Close(g_collation);
  return Open(g_collation, locale);
}

bool CollateHasFastPath() { return Current().ascii.usable; }

}  // namespace platform

namespace platform {

bool CollatePrimaryKey(const char* s, size_t n, std::string& out) {
  const AsciiCollation& table = Current().ascii;
  out.clear();
  if (!table.usable) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      out.clear();
      return false;
    }
    uint16_t weight = table.primary[c];
    if (weight == 0) continue;  // ignorable at every level
    out.push_back(char(weight >> 8));
    out.push_back(char(weight & 0xFF));
  }
  // Then the tie-break: a weight is never 0, so the two zero bytes end the
  // weights below any further weight, and the folded bytes decide the rest.
  out.push_back(0);
  out.push_back(0);
  for (size_t i = 0; i < n; ++i) out.push_back(char(AsciiLower(static_cast<unsigned char>(s[i]))));
  return true;
}

std::string FoldCase(const char* s, size_t n) {
  std::string out;
  out.reserve(n);
  const auto* u = reinterpret_cast<const uint8_t*>(s);
  // Texts are far shorter than 2 GiB; a longer one is folded in pieces.
  for (size_t base = 0; base < n;) {
    const int32_t len = int32_t(std::min<size_t>(n - base, INT32_MAX / 2));
    const uint8_t* p = u + base;
    int32_t i = 0;
    while (i < len) {
      if (p[i] < 0x80) {
        out += char(AsciiLower(p[i++]));
        continue;
      }
      UChar32 c = NextChar(p, i, len);
      if (c >= kStrayByte) c -= kStrayByte;
      c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
      // A scalar value: well-formed UTF-8 never decodes to a surrogate.
      uint8_t buf[U8_MAX_LENGTH];
      int32_t k = 0;
      U8_APPEND_UNSAFE(buf, k, c);
      out.append(reinterpret_cast<const char*>(buf), size_t(k));
    }
    base += size_t(len);
  }
  return out;
}

}  // namespace platform
