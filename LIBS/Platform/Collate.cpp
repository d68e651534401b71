#include "Collate.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "AsciiCollation.h"

namespace platform {
namespace {

struct Collation {
  UCollator* withCase = nullptr;    // tertiary strength
  UCollator* ignoreCase = nullptr;  // secondary strength
  AsciiCollation ascii;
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
  return true;
}

const Collation& Current() {
  std::call_once(g_opened, [] { Open(g_collation, nullptr); });
  return g_collation;
}

bool IsValidText(const char* s, size_t n) { return (s || n == 0) && n <= size_t(INT32_MAX); }

int CollatorCompare(const Collation& c, const char* a, size_t na, const char* b, size_t nb,
                    bool caseSensitive) {
  const UCollator* collator = caseSensitive ? c.withCase : c.ignoreCase;
  if (!collator) return kCollateFailed;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(collator, a, int32_t(na), b, int32_t(nb), &status);
  if (U_FAILURE(status)) return kCollateFailed;
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace

int CollateCompare(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive) {
  if (!IsValidText(a, na) || !IsValidText(b, nb)) return kCollateFailed;
  const Collation& c = Current();
  if (c.ascii.usable) {
    int r = AsciiCompare(c.ascii, a, na, b, nb, caseSensitive);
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
    if (c >= 0x80) return false;
    uint16_t weight = table.primary[c];
    if (weight == 0) continue;  // ignorable at every level
    out.push_back(char(weight >> 8));
    out.push_back(char(weight & 0xFF));
  }
  return true;
}

}  // namespace platform
