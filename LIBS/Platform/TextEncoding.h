#pragma once
// The encodings a log's texts may be written in, and their conversion to
// UTF-8 for what is shown and searched. The bytes themselves stay as read:
// records, keys, filters, splits and exports keep them.
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct LogEncoding {
  const char* name;   // what the settings and --encoding keep; "" for the default
  const char* label;  // what the configuration lists
};

// The default first ("": UTF-8, a byte outside it as its Latin-1 character,
// as the list always showed them), then the 8-bit code pages of proxies'
// logs and a few multi-byte ones, each one ICU converts.
const std::vector<LogEncoding>& LogEncodings();

// Whether name is the default ("", or any name of UTF-8) or an encoding ICU
// can convert from (any of its names, letter case ignored).
bool EncodingKnown(std::string_view name);

// Converts texts of one encoding to UTF-8. Copies share the converter: use
// one from one thread at a time.
class TextDecoder {
 public:
  // The default: UTF-8 with the Latin-1 fallback, which changes nothing.
  TextDecoder() = default;
  // An unknown name gives the default, with Known() false.
  explicit TextDecoder(std::string_view name);

  bool Known() const { return known_; }
  // Whether ToUtf8 answers the bytes as they are.
  bool Identity() const { return !impl_; }
  // The name as given, or "" for the default.
  const std::string& Name() const { return name_; }

  // The text as UTF-8; a byte the encoding has no character for becomes
  // U+FFFD. The default answers the bytes unchanged.
  std::string ToUtf8(std::string_view bytes) const;

 private:
  struct Impl;
  std::string name_;
  bool known_ = true;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
