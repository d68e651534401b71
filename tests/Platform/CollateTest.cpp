#include "Collate.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AsciiCollation.h"

namespace platform {
namespace {

std::string Escaped(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += char(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

int Fast(const std::string& a, const std::string& b, bool cs) {
  return CollateCompare(a.data(), a.size(), b.data(), b.size(), cs);
}

int Slow(const std::string& a, const std::string& b, bool cs) {
  return CollateCompareSlow(a.data(), a.size(), b.data(), b.size(), cs);
}

int Sign(int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; }

// The characters of a text as the comparison sees them: each code point of
// well-formed UTF-8, and each other byte on its own beyond every code point
// (folded as its Latin-1 letter, when that folds to a Latin-1 letter).
std::vector<int32_t> Characters(const std::string& s, bool fold) {
  std::vector<int32_t> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = int32_t(s.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      int32_t byte = p[start];
      if (fold && byte >= 0xC0 && byte <= 0xDE && byte != 0xD7) byte += 0x20;  // Latin-1 capitals
      out.push_back(0x110000 + byte);
      i = start + 1;
    } else {
      out.push_back(fold ? int32_t(u_foldCase(c, U_FOLD_CASE_DEFAULT)) : c);
    }
  }
  return out;
}

// What decides between texts the collator calls equal.
int ExpectedTieBreak(const std::string& a, const std::string& b, bool cs) {
  if (cs) return Sign(a.compare(b));
  auto x = Characters(a, true), y = Characters(b, true);
  return x < y ? -1 : y < x ? 1 : 0;
}

// Every single ASCII character, and all two-character texts over the
// characters that have tripped collation shortcuts: case pairs, digits,
// punctuation, space and tab, an ignorable control, DEL.
std::vector<std::string> SystematicTexts() {
  std::vector<std::string> texts = {""};
  for (int c = 0; c < 128; ++c) texts.push_back(std::string(1, char(c)));
  const std::string alphabet = std::string("aAbZ09-_ \t.", 11) + '\x01' + '\x7F';
  for (char x : alphabet)
    for (char y : alphabet) texts.push_back({x, y});
  return texts;
}

char RandomChar(std::mt19937& rng) {
  static const std::string kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ";
  switch (rng() % 8) {
    case 0:
    case 1: return char('a' + rng() % 26);
    case 2:
    case 3: return char('A' + rng() % 26);
    case 4: return char('0' + rng() % 10);
    case 5: return kPunctuation[rng() % kPunctuation.size()];
    case 6: return char(rng() % 32);  // controls, tab and the ignorable ones
    default: return rng() % 2 ? '\x7F' : '\t';
  }
}

std::string RandomText(std::mt19937& rng, size_t maxLength) {
  std::string s(rng() % (maxLength + 1), ' ');
  for (char& c : s) c = RandomChar(rng);
  return s;
}

// Pairs that differ the ways sorted logs differ: not at all, by case, by one
// character, by a prefix, by an inserted control character.
std::vector<std::pair<std::string, std::string>> RandomPairs(size_t count) {
  std::mt19937 rng(20240611);
  std::vector<std::pair<std::string, std::string>> pairs;
  while (pairs.size() < count) {
    std::string a = RandomText(rng, 24), b = a;
    switch (rng() % 7) {
      case 0: b = RandomText(rng, 24); break;
      case 1:
        for (char& c : b)
          if (rng() % 2 && std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
        break;
      case 2: b.resize(b.empty() ? 0 : rng() % b.size()); break;
      case 3: b += RandomText(rng, 6); break;
      case 4:
        if (!b.empty()) b[rng() % b.size()] = RandomChar(rng);
        break;
      case 5: b.insert(b.begin() + long(rng() % (b.size() + 1)), char(rng() % 9)); break;
      default: break;  // equal
    }
    pairs.emplace_back(a, b);
  }
  return pairs;
}

// Collator options and tailorings the table has to follow (upper case first,
// Turkish dotless i, French secondary order) or has to give up on
// (contractions "aa" and "ch", shifted punctuation, numeric order, case level).
TEST(Collate, FastPathIsUsedExactlyWhereItCanBeExact) {
  struct Case {
    const char* locale;
    bool fastPath;
  } cases[] = {
      {"root", true},
      {"en_US", true},
      {"tr_TR", true},
      {"fr_CA", true},
      {"en_US@colCaseFirst=upper", true},
      {"da_DK", false},
      {"cs_CZ", false},
      {"en_US@colAlternate=shifted", false},
      {"en_US@colNumeric=yes", false},
      {"en_US@colCaseLevel=yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(CollateSetLocale(c.locale));
    EXPECT_EQ(CollateHasFastPath(), c.fastPath);
  }
  CollateSetLocale("root");
}

// Where the fast path is on, it answers what the collator answers.
class CollateLocaleTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CollateSetLocale(GetParam()));
    ASSERT_TRUE(CollateHasFastPath());
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(ucol_open(GetParam(), &status));
    ASSERT_TRUE(U_SUCCESS(status));
    table_ = DeriveAsciiCollation(collator_.get());
    ASSERT_TRUE(table_.usable);
  }
  void TearDown() override { CollateSetLocale("root"); }

  // The collator's own answer, at tertiary or secondary strength.
  int Raw(const std::string& a, const std::string& b, bool cs) {
    UErrorCode status = U_ZERO_ERROR;
    ucol_setStrength(collator_.get(), cs ? UCOL_TERTIARY : UCOL_SECONDARY);
    int r = ucol_strcollUTF8(collator_.get(), a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    return r;
  }

  // Stops at the first disagreement: one pair explains a fault best. The
  // table answers what the collator answers; both comparisons answer that
  // too, and where the collator finds no difference, the final comparison.
  void ExpectSameAnswers(const std::string& a, const std::string& b) {
    for (bool cs : {true, false}) {
      if (HasFailure()) return;
      int raw = Raw(a, b, cs);
      int expected = raw != 0 ? raw : ExpectedTieBreak(a, b, cs);
      int slow = Slow(a, b, cs);
      int fast = Fast(a, b, cs);
      int table = AsciiCompare(table_, a.data(), a.size(), b.data(), b.size(), cs);
      int tableExpected = IsAscii(a) && IsAscii(b) ? raw : kNotAscii;
      if (slow == expected && fast == expected && table == tableExpected) continue;
      ADD_FAILURE() << Escaped(a) << " vs " << Escaped(b) << (cs ? " case-sensitive" : " ignoring case")
                    << ": collator " << raw << ", expected " << expected << ", CollateCompare " << fast
                    << ", CollateCompareSlow " << slow << ", table " << table;
    }
  }

  std::unique_ptr<UCollator, decltype(&ucol_close)> collator_{nullptr, ucol_close};
  AsciiCollation table_;
};

TEST_P(CollateLocaleTest, SystematicTextsCompareAsTheCollatorDoes) {
  std::vector<std::string> texts = SystematicTexts();
  for (const auto& a : texts)
    for (const auto& b : texts) {
      ExpectSameAnswers(a, b);
      if (HasFailure()) return;
    }
}

TEST_P(CollateLocaleTest, RandomTextsCompareAsTheCollatorDoes) {
  for (const auto& [a, b] : RandomPairs(4000)) {
    ExpectSameAnswers(a, b);
    ExpectSameAnswers(b, a);
    if (HasFailure()) return;
  }
}

TEST_P(CollateLocaleTest, TextsWithNonAsciiTailsGoToTheCollator) {
  const std::string prefix = "http://www.example.com/Path?q=";
  const std::string tails[] = {"a\xC3\xA9", "A\xC3\xA9", "ae", "c\xCC\xA7", "cz", "\xC3\x85", "aa"};
  for (const auto& x : tails)
    for (const auto& y : tails) ExpectSameAnswers(prefix + x, prefix + y);
}

INSTANTIATE_TEST_SUITE_P(Locales, CollateLocaleTest,
                         testing::Values("root", "en_US", "de_DE", "sv_SE", "tr_TR", "fr_CA",
                                         "en_US@colCaseFirst=upper"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* p = info.param; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

std::unique_ptr<UCollator, decltype(&ucol_close)> OpenRules(const char* rules, UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string text(rules, rules + std::char_traits<char>::length(rules));
  UCollator* c = ucol_openRules(text.data(), int32_t(text.size()), UCOL_DEFAULT, strength, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return {U_SUCCESS(status) ? c : nullptr, ucol_close};
}

// Tailorings the table must follow, and each one it must refuse.
TEST(AsciiCollation, TableFollowsTheCollatorOrRefuses) {
  struct Case {
    const char* rules;
    bool usable;
  } cases[] = {
      {"", true},
      {"&a<<<b", true},  // b becomes a case variant of a
      {"&a=b", true},    // b is the same letter as a
      {"&z<a", true},    // a moves behind z
      {"[caseFirst upper]", true},
      {"&a<<b", false},                            // a secondary difference
      {"&h<ch", false},                            // a contraction
      {"&ae<<<x", false},                          // an expansion
      {"&[last secondary ignorable]<<<x", false},  // x weighs at the third level only
      {"[alternate shifted]", false},
      {"[numericOrdering on]", false},
      {"[caseLevel on]", false},
  };
  std::vector<std::string> texts = SystematicTexts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    auto withCase = OpenRules(c.rules, UCOL_TERTIARY);
    auto ignoreCase = OpenRules(c.rules, UCOL_SECONDARY);
    ASSERT_TRUE(withCase && ignoreCase);
    AsciiCollation table = DeriveAsciiCollation(withCase.get());
    ASSERT_EQ(table.usable, c.usable);
    if (!table.usable) continue;
    for (const auto& a : texts)
      for (const auto& b : texts)
        for (bool cs : {true, false}) {
          UErrorCode status = U_ZERO_ERROR;
          int expected = ucol_strcollUTF8(cs ? withCase.get() : ignoreCase.get(), a.data(), int32_t(a.size()),
                                          b.data(), int32_t(b.size()), &status);
          ASSERT_EQ(AsciiCompare(table, a.data(), a.size(), b.data(), b.size(), cs), expected)
              << Escaped(a) << " vs " << Escaped(b) << (cs ? " case-sensitive" : " ignoring case");
        }
  }
}

TEST(Collate, KnownOrders) {
  struct Case {
    const char* locale;
    std::string a, b;
    bool caseSensitive;
    int expected;
  } cases[] = {
      {"root", "ABC", "abc", false, 0},
      {"root", "ABC", "abc", true, 1},
      {"root", "a", "B", false, -1},
      {"root", "a", "B", true, -1},
      {"root", "abc", "abd", true, -1},
      {"root", "", "a", true, -1},
      {"root", "a-b", "ab", true, -1},
      {"root", "10", "9", true, -1},
      {"root", std::string("a\x01", 2), "a", true, 1},
      {"root", std::string("a\x01", 2), "A", false, 1},
      {"root", "e", "\xC3\xA9", false, -1},
      {"root", "\xC3\x89", "\xC3\xA9", false, 0},
      {"en_US@colCaseFirst=upper", "ABC", "abc", true, -1},
      {"tr_TR", "i", "I", false, 1},
      {"tr_TR", "cz",
       "c\xCC\xA7"
       "a",
       true, -1},
      {"cs_CZ", "ch", "h", true, 1},
      {"cs_CZ", "ch", "hz", true, 1},
      {"da_DK", "aa", "z", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + Escaped(c.a) + " vs " + Escaped(c.b) +
                 (c.caseSensitive ? " case-sensitive" : " ignoring case"));
    ASSERT_TRUE(CollateSetLocale(c.locale));
    EXPECT_EQ(Fast(c.a, c.b, c.caseSensitive), c.expected);
    EXPECT_EQ(Fast(c.b, c.a, c.caseSensitive), -c.expected);
    EXPECT_EQ(Slow(c.a, c.b, c.caseSensitive), c.expected);
  }
  CollateSetLocale("root");
}

// Texts from logs in a single-byte code page, and texts that differ only in
// what the collator ignores, stay different; letter case alone does not make
// texts different when case is ignored.
TEST(Collate, OnlyTheSameTextComparesEqual) {
  struct Case {
    const char* what;
    std::string a, b;
    bool equalIgnoringCase;
  } cases[] = {
      {"cp1251 kino / igry", "\xEA\xE8\xED\xEE", "\xE8\xE3\xF0\xFB", false},
      {"cp1251 in a URL", "http://search.ru/\xEA\xE8\xED\xEE", "http://search.ru/\xE8\xE3\xF0\xFB", false},
      {"Latin-1 letters", "caf\xE9", "caf\xE8", false},
      {"Latin-1 byte / its UTF-8", "caf\xE9", "caf\xC3\xA9", false},
      {"Latin-1 case pair", "\xC9t\xE9", "\xE9t\xE9", true},  // as a search ignoring case finds them
      {"cut UTF-8", "x\xC3", "x\xC4", false},
      {"C1 bytes", "a\x81", "a\x82", false},
      {"control character", std::string("a\x01" "b", 3), "ab", false},
      {"DEL", "a\x7F" "b", "ab", false},
      {"NFC / NFD", "\xC3\xA9", "e\xCC\x81", false},
      {"ASCII case", "Example.COM", "example.com", true},
      {"UTF-8 case", "\xC3\x89" "COLE", "\xC3\xA9" "cole", true},
      {"Cyrillic UTF-8 case", "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E", "\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", true},
      {"same bytes", "caf\xE9", "caf\xE9", true},
  };
  for (const char* locale : {"root", "ru_RU", "cs_CZ"}) {
    ASSERT_TRUE(CollateSetLocale(locale));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.what);
      bool same = c.a == c.b;
      for (bool cs : {true, false}) {
        int r = Fast(c.a, c.b, cs);
        EXPECT_EQ(r == 0, cs ? same : c.equalIgnoringCase) << (cs ? "case-sensitive" : "ignoring case");
        EXPECT_EQ(Fast(c.b, c.a, cs), -r);
        EXPECT_EQ(Slow(c.a, c.b, cs), r);
      }
    }
  }
  CollateSetLocale("root");
}

// Sorting and binary search need a strict weak order: answers that are
// antisymmetric and transitive, over texts of every kind the logs hold.
TEST(Collate, AnswersFormAStrictWeakOrder) {
  std::vector<std::string> texts = {"",
                                    "a",
                                    "A",
                                    "ab",
                                    "AB",
                                    std::string("a\x01" "b", 3),
                                    "a\x7F" "b",
                                    "a-b",
                                    "caf\xE9",
                                    "CAF\xE9",
                                    "caf\xC3\xA9",
                                    "CAF\xC3\x89",
                                    "cafe\xCC\x81",
                                    "cafe",
                                    "\xEA\xE8\xED\xEE",
                                    "\xE8\xE3\xF0\xFB",
                                    "\xCA\xC8\xCD\xCE",
                                    "\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE",
                                    "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E",
                                    "\x81",
                                    "\xC3",
                                    "\xC3\x28",
                                    "stra\xC3\x9F" "e",
                                    "STRASSE",
                                    "strasse",
                                    "\xEF\xBC\xA1",
                                    "\xC2\xB2",
                                    "2"};
  for (const char* locale : {"root", "ru_RU", "de_DE", "cs_CZ"}) {
    ASSERT_TRUE(CollateSetLocale(locale));
    for (bool cs : {true, false}) {
      SCOPED_TRACE(std::string(locale) + (cs ? " case-sensitive" : " ignoring case"));
      size_t n = texts.size();
      std::vector<int> answer(n * n);
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) answer[i * n + j] = Fast(texts[i], texts[j], cs);
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
          int r = answer[i * n + j];
          ASSERT_EQ(answer[j * n + i], -r) << Escaped(texts[i]) << " vs " << Escaped(texts[j]);
          ASSERT_EQ(r == 0, ExpectedTieBreak(texts[i], texts[j], cs) == 0)
              << Escaped(texts[i]) << " vs " << Escaped(texts[j]);
          for (size_t k = 0; k < n; ++k) {
            int s = answer[j * n + k], t = answer[i * n + k];
            if (r > 0 || s > 0) continue;
            ASSERT_EQ(t, r < 0 || s < 0 ? -1 : 0)
                << Escaped(texts[i]) << " <= " << Escaped(texts[j]) << " <= " << Escaped(texts[k]);
          }
        }
    }
  }
  CollateSetLocale("root");
}

// The store sorts ASCII texts by these keys instead of comparing them; both
// have to give the same order and the same groups.
TEST(Collate, PrimaryKeysOrderAsTheComparisonIgnoringCase) {
  for (const char* locale : {"root", "en_US", "tr_TR", "en_US@colCaseFirst=upper"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(CollateSetLocale(locale));
    std::vector<std::string> texts = SystematicTexts();
    for (const auto& [a, b] : RandomPairs(500)) {
      texts.push_back(a);
      texts.push_back(b);
    }
    std::vector<std::string> keys(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
      ASSERT_TRUE(CollatePrimaryKey(texts[i].data(), texts[i].size(), keys[i])) << Escaped(texts[i]);
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = 0; j < texts.size(); j += 1 + i % 7) {
        int byKey = Sign(keys[i].compare(keys[j]));
        ASSERT_EQ(byKey, Fast(texts[i], texts[j], false)) << Escaped(texts[i]) << " vs " << Escaped(texts[j]);
      }
  }
  std::string key = "x";
  EXPECT_FALSE(CollatePrimaryKey("caf\xE9", 4, key)) << "no key for a byte above 0x7F";
  EXPECT_TRUE(key.empty());
  ASSERT_TRUE(CollateSetLocale("cs_CZ"));
  EXPECT_FALSE(CollatePrimaryKey("abc", 3, key)) << "no keys where the fast path is off";
  CollateSetLocale("root");
}

TEST(Collate, MissingTextFails) {
  ASSERT_TRUE(CollateSetLocale("root"));
  EXPECT_EQ(CollateCompare(nullptr, 3, "abc", 3, true), kCollateFailed);
  EXPECT_EQ(CollateCompare("abc", 3, nullptr, 1, false), kCollateFailed);
  EXPECT_EQ(CollateCompareSlow(nullptr, 3, "abc", 3, true), kCollateFailed);
  EXPECT_EQ(CollateCompare(nullptr, 0, "a", 1, true), -1) << "no text with no length is the empty text";
}

class CollateEnvironmentTest : public testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"LC_ALL", "LC_COLLATE", "LANG"};

  void SetUp() override {
    for (const char* v : kVariables) {
      const char* value = std::getenv(v);
      saved_.push_back(value ? std::make_unique<std::string>(value) : nullptr);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) Set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    CollateSetLocale("root");
  }
  static void Set(const char* variable, const char* value) {
    if (value)
      setenv(variable, value, 1);
    else
      unsetenv(variable);
  }

  std::vector<std::unique_ptr<std::string>> saved_;
};

TEST_F(CollateEnvironmentTest, LocaleComesFromTheCollationVariables) {
  struct Case {
    const char* lcAll;
    const char* lcCollate;
    const char* lang;
    bool czech;
  } cases[] = {
      {"cs_CZ.UTF-8", nullptr, "C", true},
      {nullptr, "cs_CZ.UTF-8", "en_US.UTF-8", true},
      {"", "", "cs_CZ.UTF-8", true},
      {nullptr, nullptr, "cs_CZ@euro", true},
      {"C", "cs_CZ.UTF-8", "cs_CZ.UTF-8", false},
      {"POSIX", nullptr, nullptr, false},
      {nullptr, nullptr, "C.UTF-8", false},
      {nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    auto show = [](const char* v) { return std::string(v ? v : "(unset)"); };
    SCOPED_TRACE("LC_ALL " + show(c.lcAll) + ", LC_COLLATE " + show(c.lcCollate) + ", LANG " + show(c.lang));
    Set("LC_ALL", c.lcAll);
    Set("LC_COLLATE", c.lcCollate);
    Set("LANG", c.lang);
    ASSERT_TRUE(CollateSetLocale(nullptr));
    // Czech sorts the contraction "ch" after every "h"; the root collation before it.
    EXPECT_EQ(CollateCompare("ch", 2, "hz", 2, true), c.czech ? 1 : -1);
    EXPECT_EQ(CollateHasFastPath(), !c.czech);
  }
}

}  // namespace
}  // namespace platform
