#pragma once
// Table-driven collation of pure-ASCII texts, derived from an ICU collator.
#include <cstddef>
#include <cstdint>

#include <unicode/ucol.h>

namespace platform {

// Answer of AsciiCompare when a text holds a byte above 0x7F.
inline constexpr int kNotAscii = 3;

// Each ASCII character as one collation element: primary 0 marks a character
// that is ignorable at every level; tertiary orders case and variant forms
// inside one primary.
struct AsciiCollation {
  bool usable = false;
  uint16_t primary[128] = {};
  uint8_t tertiary[128] = {};
};

// Reads the weights of the 128 ASCII characters off the collator.
// usable stays false when one element per character cannot reproduce its
// answers (ASCII contractions or expansions, shifted punctuation, numeric
// ordering, a case level, secondary differences, partly ignorable characters).
AsciiCollation DeriveAsciiCollation(const UCollator* collator);

// What the collator answers at tertiary strength (caseSensitive) or secondary
// strength, as -1, 0 or 1; kNotAscii when either text is not pure ASCII.
int AsciiCompare(const AsciiCollation& table, const char* a, size_t na, const char* b, size_t nb,
                 bool caseSensitive);

}  // namespace platform
