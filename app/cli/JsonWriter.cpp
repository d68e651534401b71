#include "JsonWriter.h"

#include <unicode/utf8.h>

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscape(std::string& out, uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(text.size());
  for (int32_t i = 0; i < n;) {
    const uint8_t b = s[i];
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(char(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: AppendEscape(out, b);  // other control characters and DEL
      }
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // Not UTF-8: the Latin-1 character of the byte.
      AppendEscape(out, b);
      i = start + 1;
    } else if (c == 0x2028 || c == 0x2029 || (c >= 0x80 && c < 0xA0)) {
      // Line separators that end a line in JavaScript, and C1 controls.
      AppendEscape(out, uint32_t(c));
    } else {
      out.append(text.substr(size_t(start), size_t(i - start)));
    }
  }
  out.push_back('"');
}

}  // namespace

bool IsUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string JsonQuoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

void JsonWriter::BeforeValue() {
  if (stack_.empty()) {
    assert(values_ == 0 && "a JSON text holds one value");
    ++values_;
    return;
  }
  if (stack_.back() == kObject) {
    assert(keyPending_ && "a member of an object needs its key first");
    keyPending_ = false;
    return;
  }
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back(kObject);
  first_.push_back(true);
}

void JsonWriter::EndObject() {
  assert(!stack_.empty() && stack_.back() == kObject && !keyPending_ && "no object to end");
  out_.push_back('}');
  stack_.pop_back();
  first_.pop_back();
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(kArray);
  first_.push_back(true);
}

void JsonWriter::EndArray() {
  assert(!stack_.empty() && stack_.back() == kArray && "no array to end");
  out_.push_back(']');
  stack_.pop_back();
  first_.pop_back();
}

void JsonWriter::Key(std::string_view name) {
  assert(!stack_.empty() && stack_.back() == kObject && !keyPending_ && "a key belongs in an object");
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  AppendQuoted(out_, name);
  out_.push_back(':');
  keyPending_ = true;
}

void JsonWriter::String(std::string_view bytes) {
  BeforeValue();
  AppendQuoted(out_, bytes);
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::UInt(uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  if (value == 0 && std::signbit(value)) {
    out_ += "-0.0";  // "-0" would read back as the integer 0
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, size_t(result.ptr - buffer));  // "5", "0.1", "1e+20": JSON numbers as they stand
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Time(const TimeInfo& time) {
  if (time.IsEmpty()) {
    Null();
    return;
  }
  BeforeValue();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", unsigned(time.year), unsigned(time.month),
                unsigned(time.day), unsigned(time.hour), unsigned(time.minute), unsigned(time.second));
  out_ += buffer;
}

void JsonWriter::Text(std::string_view key, std::string_view bytes) {
  Key(key);
  String(bytes);
  if (IsUtf8(bytes)) return;
  Key(std::string(key) + "_bytes");
  BeforeValue();
  out_.push_back('"');
  for (char c : bytes) {
    out_.push_back(kHex[uint8_t(c) >> 4]);
    out_.push_back(kHex[uint8_t(c) & 0xF]);
  }
  out_.push_back('"');
}
