#include "TextRegex.h"

#include <unicode/uregex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <string>

#include "TextEncoding.h"

namespace platform {
namespace {

// Texts as the list shows them: UTF-8, a byte outside it its Latin-1 letter.
void Widen(std::string_view text, std::u16string& out) {
  out.clear();
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      out.push_back(char16_t(s[i++]));
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      c = s[start];
      i = start + 1;
    }
    if (U_IS_BMP(c)) {
      out.push_back(char16_t(c));
    } else {
      out.push_back(char16_t(U16_LEAD(c)));
      out.push_back(char16_t(U16_TRAIL(c)));
    }
  }
}

struct ErrorName {
  UErrorCode code;
  const char* text;
};

constexpr ErrorName kErrors[] = {
    {U_REGEX_RULE_SYNTAX, "syntax error"},
    {U_REGEX_BAD_ESCAPE_SEQUENCE, "unknown backslash escape"},
    {U_REGEX_PROPERTY_SYNTAX, "bad Unicode property"},
    {U_REGEX_UNIMPLEMENTED, "unsupported feature"},
    {U_REGEX_MISMATCHED_PAREN, "unbalanced parentheses"},
    {U_REGEX_NUMBER_TOO_BIG, "number too big"},
    {U_REGEX_BAD_INTERVAL, "bad {min,max} interval"},
    {U_REGEX_MAX_LT_MIN, "{min,max} with max below min"},
    {U_REGEX_INVALID_BACK_REF, "back reference to a group that does not exist"},
    {U_REGEX_INVALID_FLAG, "bad flag"},
    {U_REGEX_LOOK_BEHIND_LIMIT, "look-behind without a bounded length"},
    {U_REGEX_SET_CONTAINS_STRING, "set containing a string"},
    {U_REGEX_MISSING_CLOSE_BRACKET, "missing ]"},
    {U_REGEX_INVALID_RANGE, "range [x-y] with x after y"},
    {U_REGEX_PATTERN_TOO_BIG, "pattern too big"},
    {U_REGEX_INVALID_CAPTURE_GROUP_NAME, "bad group name"},
};

std::string ErrorText(UErrorCode status, const UParseError& where, const std::u16string& pattern) {
  std::string text = "bad pattern";
  for (const ErrorName& e : kErrors)
    if (e.code == status) text = e.text;
  text += " (";
  text += u_errorName(status);
  text += ")";
  if (where.offset >= 0) {
    // ICU counts characters from the start of the line (from 1) it names.
    int32_t characters = 0, line = 1;
    for (size_t i = 0; i < pattern.size() && line < where.line; ++i) {
      if (U16_IS_TRAIL(pattern[i])) continue;
      ++characters;
      if (pattern[i] == u'\n') ++line;
    }
    text += " at offset " + std::to_string(characters + where.offset) + " of the pattern";
  }
  return text;
}

}  // namespace

void TextRegex::Close::operator()(URegularExpression* r) const { uregex_close(r); }

TextRegex::TextRegex(const TextRegex& other) : error_(other.error_), timeLimit_(other.timeLimit_) {
  if (!other.regex_) return;
  UErrorCode status = U_ZERO_ERROR;
  regex_.reset(uregex_clone(other.regex_.get(), &status));
  if (U_SUCCESS(status)) uregex_setTimeLimit(regex_.get(), timeLimit_, &status);
  if (U_FAILURE(status)) {
    regex_.reset();
    error_ = std::string("cannot copy the pattern (") + u_errorName(status) + ")";
  }
}

TextRegex& TextRegex::operator=(const TextRegex& other) {
  if (this != &other) *this = TextRegex(other);
  return *this;
}

TextRegex::~TextRegex() = default;

bool TextRegex::Compile(std::string_view pattern, bool caseSensitive, int32_t timeLimit) {
  regex_.reset();
  error_.clear();
  timeLimit_ = timeLimit;
  if (pattern.size() > size_t(INT32_MAX / 2)) {
    error_ = "pattern too big";
    return false;
  }
  std::u16string wide;
  Widen(pattern, wide);
  // ICU takes no empty pattern; an empty group matches everywhere as "" would.
  if (wide.empty()) wide = u"(?:)";
  UParseError where{};
  where.offset = -1;
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* regex = uregex_open(reinterpret_cast<const UChar*>(wide.data()), int32_t(wide.size()),
                                          caseSensitive ? 0 : UREGEX_CASE_INSENSITIVE, &where, &status);
  if (U_FAILURE(status)) {
    uregex_close(regex);
    error_ = ErrorText(status, where, wide);
    return false;
  }
  regex_.reset(regex);
  uregex_setTimeLimit(regex, timeLimit, &status);
  if (U_FAILURE(status)) {
    regex_.reset();
    error_ = std::string("cannot limit the match time (") + u_errorName(status) + ")";
    return false;
  }
  return true;
}

RegexFind TextRegex::Find(std::string_view text, const TextDecoder* decoder) const {
  if (!regex_) return RegexFind::rfNotFound;
  if (decoder && !decoder->Identity()) {
    Widen(decoder->ToUtf8(text), buffer_);
  } else {
    if (text.size() > size_t(INT32_MAX / 2)) return RegexFind::rfTooCostly;
    Widen(text, buffer_);
  }
  if (buffer_.size() > size_t(INT32_MAX)) return RegexFind::rfTooCostly;
  UErrorCode status = U_ZERO_ERROR;
  uregex_setText(regex_.get(), reinterpret_cast<const UChar*>(buffer_.data()), int32_t(buffer_.size()), &status);
  const bool found = U_SUCCESS(status) && uregex_find(regex_.get(), 0, &status);
  if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) return RegexFind::rfTooCostly;
  if (U_FAILURE(status)) return RegexFind::rfTooCostly;
  return found ? RegexFind::rfFound : RegexFind::rfNotFound;
}

const char* TextRegex::TooCostlyText() {
  return "the pattern takes too long to match (it backtracks without end); the search was stopped";
}

}  // namespace platform
