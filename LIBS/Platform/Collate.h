#pragma once
// Locale-aware text comparison (ICU collation of the user's default locale).
#include <cstddef>
#include <string>

namespace platform {

// Result of CollateCompare when the collator could not be used.
inline constexpr int kCollateFailed = 2;

// Compares two byte texts of the given lengths (UTF-8; pure ASCII takes a
// table-driven fast path that answers what the collator answers).
// caseSensitive false ignores letter case (ICU secondary strength).
// A byte outside well-formed UTF-8 counts as the Latin-1 character of its
// value, its capital and small letter one ignoring case (caf\xE9 and
// caf\xC9, as FoldCase finds them) but never the same text as the UTF-8 of
// that character. Texts the collator calls equal answer 0
// only when they are the same bytes, or (ignoring case) differ in letter
// case alone; otherwise a final comparison orders them: the bytes, or the
// case-folded characters.
// Answers -1, 0, 1, or kCollateFailed. Safe to call from any thread; the
// collators are opened on first use.
int CollateCompare(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive);

// The same comparison through the collator only, without the fast path.
int CollateCompareSlow(const char* a, size_t na, const char* b, size_t nb, bool caseSensitive);

// Re-opens the collators for a locale name ("" or null: the environment's
// default, root collation when there is none). For tests and benchmarks.
// Answers false when ICU could not open a collator. Not to be called while
// other threads compare.
bool CollateSetLocale(const char* locale);

// Whether the ASCII fast path is in use for the current locale.
bool CollateHasFastPath();

// A byte key of a pure-ASCII text whose memcmp order is the comparison
// ignoring case, final comparison included: equal keys exactly when
// CollateCompare(..., false) answers 0.
// False (and an empty key) for a text with a byte above 0x7F, or when the
// fast path is off for the locale.
bool CollatePrimaryKey(const char* s, size_t n, std::string& out);

// The text with each character case-folded (simple folding: one character
// for one), as UTF-8: what a search ignoring case compares. A byte outside
// well-formed UTF-8 counts as the Latin-1 character of its value, as the
// display shows it. ASCII comes back in ASCII lower case.
std::string FoldCase(const char* s, size_t n);

}  // namespace platform
