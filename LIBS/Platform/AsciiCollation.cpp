#include "AsciiCollation.h"

#include <unicode/uset.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace platform {
namespace {

using CollatorPtr = std::unique_ptr<UCollator, decltype(&ucol_close)>;
using SetPtr = std::unique_ptr<USet, decltype(&uset_close)>;

constexpr uint64_t kHighBits = 0x8080808080808080ull;

CollatorPtr CloneWithStrength(const UCollator* collator, UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
#if U_ICU_VERSION_MAJOR_NUM >= 71
  CollatorPtr clone(ucol_clone(collator, &status), ucol_close);
#else
  CollatorPtr clone(ucol_safeClone(collator, nullptr, nullptr, &status), ucol_close);
#endif
  if (U_FAILURE(status)) return CollatorPtr(nullptr, ucol_close);
  ucol_setStrength(clone.get(), strength);
  return clone;
}

int Compare(const UCollator* collator, UChar x, UChar y) {
  return ucol_strcoll(collator, &x, 1, &y, 1);
}

bool IsIgnorable(const UCollator* collator, UChar x) {
  return ucol_strcoll(collator, &x, 1, &x, 0) == UCOL_EQUAL;
}

// Options under which a character's weight depends on more than the character.
bool HasPlainOptions(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  bool shifted = ucol_getAttribute(collator, UCOL_ALTERNATE_HANDLING, &status) == UCOL_SHIFTED;
  bool numeric = ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON;
  bool caseLevel = ucol_getAttribute(collator, UCOL_CASE_LEVEL, &status) == UCOL_ON;
  return U_SUCCESS(status) && !shifted && !numeric && !caseLevel;
}

bool IsAsciiString(const UChar* s, int32_t length) {
  return std::all_of(s, s + length, [](UChar c) { return c < 0x80; });
}

// A contraction that also holds non-ASCII characters can only match a text
// that goes to the collator anyway, so only all-ASCII ones matter here.
bool MapsAsciiOneToOne(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  SetPtr contractions(uset_openEmpty(), uset_close);
  SetPtr expansions(uset_openEmpty(), uset_close);
  ucol_getContractionsAndExpansions(collator, contractions.get(), expansions.get(), true, &status);
  if (U_FAILURE(status)) return false;
  for (UChar32 c = 0; c < 0x80; ++c)
    if (uset_contains(expansions.get(), c)) return false;
  int32_t count = uset_getItemCount(contractions.get());
  for (int32_t i = 0; i < count; ++i) {
    UChar32 start, end;
    UChar text[256];
    int32_t length = uset_getItem(contractions.get(), i, &start, &end, text, 256, &status);
    if (U_FAILURE(status)) return false;
    if (length == 0 ? start < 0x80 : IsAsciiString(text, length)) return false;
  }
  return true;
}

uint64_t Load8(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool IsAsciiText(const char* p, size_t n) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) bits |= Load8(p + i);
  for (; i < n; ++i) bits |= uint8_t(p[i]);
  return (bits & kHighBits) == 0;
}

size_t SharedAsciiPrefix(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = Load8(a + i);
    if (word != Load8(b + i) || (word & kHighBits)) break;
  }
  while (i < n && a[i] == b[i] && !(uint8_t(a[i]) & 0x80)) ++i;
  return i;
}

}  // namespace

AsciiCollation DeriveAsciiCollation(const UCollator* collator) {
  AsciiCollation table;
  if (!collator || !HasPlainOptions(collator) || !MapsAsciiOneToOne(collator)) return table;
  CollatorPtr primary = CloneWithStrength(collator, UCOL_PRIMARY);
  CollatorPtr secondary = CloneWithStrength(collator, UCOL_SECONDARY);
  CollatorPtr tertiary = CloneWithStrength(collator, UCOL_TERTIARY);
  if (!primary || !secondary || !tertiary) return table;

  // A character ignorable at the primary level only would still weigh at the
  // lower levels, out of step with the other text's characters.
  std::vector<UChar> weighed;
  for (UChar c = 0; c < 0x80; ++c) {
    bool ignorable = IsIgnorable(tertiary.get(), c);
    if (IsIgnorable(primary.get(), c) != ignorable) return table;
    if (!ignorable) weighed.push_back(c);
  }

  auto primaryLess = [&](UChar x, UChar y) { return Compare(primary.get(), x, y) < 0; };
  auto tertiaryLess = [&](UChar x, UChar y) { return Compare(tertiary.get(), x, y) < 0; };
  std::stable_sort(weighed.begin(), weighed.end(), primaryLess);
  uint16_t rank = 0;
  for (auto group = weighed.begin(); group != weighed.end();) {
    auto groupEnd = std::find_if(group + 1, weighed.end(), [&](UChar c) { return primaryLess(*group, c); });
    ++rank;
    // Secondary differences between ASCII characters would need their own level.
    for (auto it = group + 1; it != groupEnd; ++it)
      if (Compare(secondary.get(), *group, *it) != 0) return table;
    std::stable_sort(group, groupEnd, tertiaryLess);
    uint8_t level = 0;
    for (auto it = group; it != groupEnd; ++it) {
      if (it != group && tertiaryLess(it[-1], *it)) ++level;
      table.primary[*it] = rank;
      table.tertiary[*it] = level;
    }
    group = groupEnd;
  }
  table.usable = true;
  return table;
}

int AsciiCompare(const AsciiCollation& table, const char* a, size_t na, const char* b, size_t nb,
                 bool caseSensitive) {
  // Equal bytes weigh the same at every level, so a shared prefix decides nothing.
  size_t start = SharedAsciiPrefix(a, b, std::min(na, nb));
  if (!IsAsciiText(a + start, na - start) || !IsAsciiText(b + start, nb - start)) return kNotAscii;

  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  int tertiaryOrder = 0;
  size_t i = start, j = start;
  for (;;) {
    while (i < na && table.primary[ua[i]] == 0) ++i;
    while (j < nb && table.primary[ub[j]] == 0) ++j;
    if (i == na || j == nb) break;
    uint16_t pa = table.primary[ua[i]], pb = table.primary[ub[j]];
    if (pa != pb) return pa < pb ? -1 : 1;
    if (caseSensitive && tertiaryOrder == 0) {
      uint8_t ta = table.tertiary[ua[i]], tb = table.tertiary[ub[j]];
      if (ta != tb) tertiaryOrder = ta < tb ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i < na) return 1;
  if (j < nb) return -1;
  return tertiaryOrder;
}

}  // namespace platform
