#pragma once
// Regular-expression search in the texts of a log (ICU's regular
// expressions), bounded so that no pattern can hang a search.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct URegularExpression;

namespace platform {

class TextDecoder;

enum class RegexFind : uint8_t {
  rfNotFound,
  rfFound,
  // The match ran past the time limit or the backtracking memory: the
  // pattern is too costly for this text. A search should stop and say so
  // (TooCostlyText()) rather than go on to the next text.
  rfTooCostly,
};

class TextRegex {
 public:
  // About 0.3 ms a unit on a current machine: a match that backtracks for
  // more than a few tens of milliseconds on one text is stopped.
  static constexpr int32_t kDefaultTimeLimit = 100;

  TextRegex() = default;
  // A copy matches on its own (one copy per thread); it shares the pattern.
  TextRegex(const TextRegex& other);
  TextRegex& operator=(const TextRegex& other);
  TextRegex(TextRegex&&) noexcept = default;
  TextRegex& operator=(TextRegex&&) noexcept = default;
  ~TextRegex();

  // Compiles pattern (UTF-8; a byte that is not UTF-8 is its Latin-1
  // letter), letter case ignored in every script unless caseSensitive.
  // timeLimit in ICU's units of match steps (0: none). False with Error()
  // for a bad pattern; the object then finds nothing.
  bool Compile(std::string_view pattern, bool caseSensitive = false, int32_t timeLimit = kDefaultTimeLimit);
  bool Ok() const { return regex_ != nullptr; }
  // What is wrong with the pattern: a description, ICU's name of the error
  // and where, e.g. "unbalanced parentheses (U_REGEX_MISMATCHED_PAREN) at
  // offset 4 of the pattern" (offsets count characters, from 0).
  const std::string& Error() const { return error_; }

  // Whether the pattern matches somewhere in text: the bytes as the log
  // holds them, read as the list shows them: through decoder when one is
  // given and converts (TextDecoder::ToUtf8), else UTF-8 with a byte that
  // is not UTF-8 as its Latin-1 letter. Not to be called on one object from
  // two threads at once.
  RegexFind Find(std::string_view text, const TextDecoder* decoder = nullptr) const;

  // The text a search shows when Find answered rfTooCostly.
  static const char* TooCostlyText();

 private:
  struct Close {
    void operator()(URegularExpression* r) const;
  };
  std::unique_ptr<URegularExpression, Close> regex_;
  std::string error_;
  int32_t timeLimit_ = kDefaultTimeLimit;
  mutable std::u16string buffer_;
};

}  // namespace platform
