#pragma once
// JSON text for the command line's machine-readable output: objects, arrays,
// integers written exactly, times in ISO 8601, and the log's texts as UTF-8.
//
// A log's text may hold bytes that are not UTF-8 (8-bit code pages). String
// writes each such byte as the Latin-1 character of its value, escaped
// ("caf\xE9" is "caf\u00e9"), as the window shows it; UTF-8 characters are
// written as they are, but for control characters (C0, DEL, C1) and U+2028,
// U+2029, which are escaped. The output is always well-formed UTF-8.
// Parsed, such a text no longer tells "caf\xE9" from the UTF-8 "café": Text
// therefore adds, beside a text that is not UTF-8, a member "<key>_bytes"
// with its bytes in lower-case hex, from which the exact bytes come back.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LogRecord.h"

class JsonWriter {
 public:
  // Appends to out, which outlives the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the current object.
  void Key(std::string_view name);

  void String(std::string_view bytes);
  void Int(int64_t value);
  void UInt(uint64_t value);
  // The shortest text that reads back as the same double; null for a NaN or
  // an infinity, which JSON has no number for.
  void Double(double value);
  void Bool(bool value);
  void Null();
  // "2024-03-06T08:00:00", the local time the log gave; null for the empty time.
  void Time(const TimeInfo& time);

  // Key and String, and "<key>_bytes" as said above when bytes is no UTF-8.
  void Text(std::string_view key, std::string_view bytes);

  // Whether every container begun has ended: out holds one whole value.
  bool Complete() const { return stack_.empty() && values_ > 0; }

 private:
  enum Container : uint8_t { kObject, kArray };
  void BeforeValue();
  std::string& out_;
  std::vector<Container> stack_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool keyPending_ = false;
  int values_ = 0;  // top-level values written
};

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool IsUtf8(std::string_view text);
// text as a JSON string literal, quotes included, as JsonWriter::String writes it.
std::string JsonQuoted(std::string_view text);
