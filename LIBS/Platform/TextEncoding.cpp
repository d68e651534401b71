#include "TextEncoding.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cctype>

namespace platform {

namespace {

// What the configuration offers, in this order; those ICU lacks are left out.
constexpr LogEncoding kOffered[] = {
    {"", "UTF-8 (other bytes as Latin-1)"},
    {"windows-1251", "Windows-1251 (Cyrillic)"},
    {"KOI8-R", "KOI8-R (Russian)"},
    {"KOI8-U", "KOI8-U (Ukrainian)"},
    {"IBM866", "CP866 (DOS Cyrillic)"},
    {"ISO-8859-5", "ISO-8859-5 (Cyrillic)"},
    {"windows-1250", "Windows-1250 (Central European)"},
    {"windows-1252", "Windows-1252 (Western)"},
    {"windows-1253", "Windows-1253 (Greek)"},
    {"windows-1254", "Windows-1254 (Turkish)"},
    {"windows-1255", "Windows-1255 (Hebrew)"},
    {"windows-1256", "Windows-1256 (Arabic)"},
    {"windows-1257", "Windows-1257 (Baltic)"},
    {"windows-1258", "Windows-1258 (Vietnamese)"},
    {"ISO-8859-1", "ISO-8859-1 (Latin-1)"},
    {"ISO-8859-2", "ISO-8859-2 (Latin-2)"},
    {"ISO-8859-3", "ISO-8859-3 (Latin-3)"},
    {"ISO-8859-4", "ISO-8859-4 (Baltic)"},
    {"ISO-8859-6", "ISO-8859-6 (Arabic)"},
    {"ISO-8859-7", "ISO-8859-7 (Greek)"},
    {"ISO-8859-8", "ISO-8859-8 (Hebrew)"},
    {"ISO-8859-9", "ISO-8859-9 (Turkish)"},
    {"ISO-8859-10", "ISO-8859-10 (Nordic)"},
    {"ISO-8859-13", "ISO-8859-13 (Baltic)"},
    {"ISO-8859-14", "ISO-8859-14 (Celtic)"},
    {"ISO-8859-15", "ISO-8859-15 (Latin-9)"},
    {"ISO-8859-16", "ISO-8859-16 (Latin-10)"},
    {"TIS-620", "TIS-620 (Thai)"},
    {"GBK", "GBK (Chinese)"},
    {"Big5", "Big5 (Chinese)"},
    {"Shift_JIS", "Shift_JIS (Japanese)"},
    {"EUC-JP", "EUC-JP (Japanese)"},
    {"EUC-KR", "EUC-KR (Korean)"},
};

struct Converter {
  UConverter* handle = nullptr;
  explicit Converter(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    handle = ucnv_open(name.c_str(), &status);
    if (U_FAILURE(status)) handle = nullptr;
  }
  ~Converter() {
    if (handle) ucnv_close(handle);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
};

// The names of UTF-8, which the default stands for.
bool IsUtf8Name(std::string_view name) {
  std::string folded;
  for (char c : name)
    if (c != '-' && c != '_') folded += char(std::tolower(static_cast<unsigned char>(c)));
  return folded == "utf8";
}

void AppendUtf16AsUtf8(std::string& out, const UChar* text, int32_t n) {
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(text, i, n, c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    uint8_t buf[U8_MAX_LENGTH];
    int32_t k = 0;
    U8_APPEND_UNSAFE(buf, k, c);
    out.append(reinterpret_cast<const char*>(buf), size_t(k));
  }
}

}  // namespace

struct TextDecoder::Impl {
  explicit Impl(const std::string& name) : converter(name) {}
  Converter converter;
  // A single-byte encoding: each byte's UTF-8, worked out once.
  bool singleByte = false;
  bool asciiSame = false;  // bytes below 0x80 are themselves
  std::array<std::string, 256> bytes;
};

const std::vector<LogEncoding>& LogEncodings() {
  static const std::vector<LogEncoding> list = [] {
    std::vector<LogEncoding> out;
    for (const LogEncoding& e : kOffered)
      if (!*e.name || EncodingKnown(e.name)) out.push_back(e);
    return out;
  }();
  return list;
}

bool EncodingKnown(std::string_view name) {
  if (name.empty() || IsUtf8Name(name)) return true;
  Converter converter{std::string(name)};
  return converter.handle != nullptr;
}

TextDecoder::TextDecoder(std::string_view name) : name_(name) {
  if (name.empty() || IsUtf8Name(name)) return;
  auto impl = std::make_shared<Impl>(std::string(name));
  UConverter* cnv = impl->converter.handle;
  if (!cnv) {
    known_ = false;
    return;
  }
  if (ucnv_getMinCharSize(cnv) == 1 && ucnv_getMaxCharSize(cnv) == 1) {
    impl->singleByte = true;
    impl->asciiSame = true;
    for (int b = 0; b < 256; ++b) {
      const char byte = char(b);
      UChar text[4];
      UErrorCode status = U_ZERO_ERROR;
      ucnv_reset(cnv);
      const int32_t n = ucnv_toUChars(cnv, text, 4, &byte, 1, &status);
      std::string& utf8 = impl->bytes[size_t(b)];
      if (U_FAILURE(status) || n <= 0)
        utf8 = "\xEF\xBF\xBD";
      else
        AppendUtf16AsUtf8(utf8, text, n);
      if (b < 0x80 && utf8 != std::string(1, byte)) impl->asciiSame = false;
    }
  }
  impl_ = std::move(impl);
}

std::string TextDecoder::ToUtf8(std::string_view bytes) const {
  if (!impl_) return std::string(bytes);
  std::string out;
  if (impl_->singleByte) {
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80 && impl_->asciiSame)
        out += c;
      else
        out += impl_->bytes[b];
    }
    return out;
  }
  UConverter* cnv = impl_->converter.handle;
  ucnv_reset(cnv);
  // No byte gives more than one UTF-16 unit, plus room for a flushed tail.
  std::u16string text(bytes.size() + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(text.data()), int32_t(text.size()), bytes.data(),
                                  int32_t(bytes.size()), &status);
  if (U_FAILURE(status)) return std::string(bytes);
  out.reserve(size_t(n) * 3);
  AppendUtf16AsUtf8(out, reinterpret_cast<const UChar*>(text.data()), n);
  return out;
}

}  // namespace platform
