#include "PublicSuffix.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <unicode/uidna.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {
namespace {

struct Lists {
  const psl_ctx_t* psl = nullptr;
  UIDNA* idna = nullptr;
};

const Lists& Loaded() {
  static Lists lists;
  static std::once_flag once;
  std::call_once(once, [] {
    // The newer of the built-in list and the system's, kept for the life of
    // the process.
    lists.psl = psl_latest(nullptr);
    if (!lists.psl) lists.psl = psl_builtin();
    UErrorCode status = U_ZERO_ERROR;
    lists.idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) lists.idna = nullptr;
  });
  return lists;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The host of a site: scheme, user, port and path dropped. An IPv6 address
// keeps its brackets. False when the site has no host part to speak of.
bool HostOf(std::string_view site, std::string_view& host) {
  const size_t scheme = site.find("://");
  if (scheme != std::string_view::npos) site.remove_prefix(scheme + 3);
  site = site.substr(0, site.find_first_of("/?#"));
  const size_t at = site.rfind('@');
  if (at != std::string_view::npos) site.remove_prefix(at + 1);
  if (!site.empty() && site.front() == '[') {
    const size_t close = site.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = site.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host = site.substr(0, close + 1);
    return true;
  }
  host = site;
  return true;
}

// The port after the last ":" of a host name, digits or none.
bool DropPort(std::string_view& host) {
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return true;
  for (char c : host.substr(colon + 1))
    if (!IsDigit(c)) return false;
  host = host.substr(0, colon);
  return true;
}

bool CanonicalIpv6(std::string_view text, std::string& out) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN + 8) return false;
  const std::string copy(text);
  in6_addr address;
  if (inet_pton(AF_INET6, copy.c_str(), &address) != 1) return false;
  char buffer[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &address, buffer, sizeof buffer)) return false;
  out.clear();
  out.push_back('[');
  out.append(buffer);
  out.push_back(']');
  return true;
}

bool AllDigitsAndDots(std::string_view text) {
  for (char c : text)
    if (!IsDigit(c) && c != '.') return false;
  return true;
}

// Lower-case letters, digits, hyphens and underscores (which real names
// carry), each label with a letter or digit ("-" is what Squid logs for no
// URL).
bool IsAsciiName(std::string_view name) {
  if (name.empty()) return false;
  bool alnum = false;
  for (char c : name) {
    if (c == '.') {
      if (!alnum) return false;
      alnum = false;
    } else if ((c >= 'a' && c <= 'z') || IsDigit(c)) {
      alnum = true;
    } else if (c != '-' && c != '_') {
      return false;
    }
  }
  return alnum;
}

bool HasHighByte(std::string_view text) {
  for (char c : text)
    if (uint8_t(c) >= 0x80) return true;
  return false;
}

// A name with other than ASCII letters in its ASCII form (IDNA). A byte
// outside well-formed UTF-8 is the Latin-1 letter of its value.
bool ToAsciiName(const UIDNA* idna, std::string_view name, std::string& out) {
  if (!idna || name.size() > size_t(INT32_MAX / 4)) return false;
  std::u16string wide;
  wide.reserve(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t n = int32_t(name.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      c = s[start];
      i = start + 1;
    }
    if (U_IS_BMP(c)) {
      wide.push_back(char16_t(c));
    } else {
      wide.push_back(char16_t(U16_LEAD(c)));
      wide.push_back(char16_t(U16_TRAIL(c)));
    }
  }
  std::u16string ascii(wide.size() * 4 + 64, u'\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII(idna, reinterpret_cast<const UChar*>(wide.data()), int32_t(wide.size()),
                                           reinterpret_cast<UChar*>(ascii.data()), int32_t(ascii.size()), &info,
                                           &status);
  // Lengths, hyphens and the direction rules do not make a name none: the
  // log holds it as some client asked for it.
  constexpr uint32_t kTolerated = UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                  UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                  UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_BIDI | UIDNA_ERROR_CONTEXTJ |
                                  UIDNA_ERROR_CONTEXTO_PUNCTUATION | UIDNA_ERROR_CONTEXTO_DIGITS;
  if (U_FAILURE(status) || (info.errors & ~kTolerated) != 0 || length <= 0) return false;
  out.clear();
  out.reserve(size_t(length));
  for (int32_t i = 0; i < length; ++i) {
    const char16_t c = ascii[size_t(i)];
    if (c >= 0x80) return false;
    out.push_back(Lower(char(c)));
  }
  return IsAsciiName(out);
}

}  // namespace

bool PublicSuffixListLoaded() { return Loaded().psl != nullptr; }

std::string RegistrableDomain(std::string_view site) {
  std::string_view host;
  if (!HostOf(site, host) || host.empty()) return {};
  std::string out;
  if (host.front() == '[') {
    if (!CanonicalIpv6(host.substr(1, host.size() - 2), out)) return {};
    return out;
  }
  // An IPv6 address written without brackets has colons of its own.
  if (host.find(':') != host.rfind(':') && CanonicalIpv6(host, out)) return out;
  if (!DropPort(host)) return {};
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return {};
  if (AllDigitsAndDots(host)) {
    // An address, or a number that only looks like one: the text itself.
    if (host.front() == '.' || host.find("..") != std::string_view::npos) return {};
    return std::string(host);
  }
  const Lists& lists = Loaded();
  if (HasHighByte(host)) {
    if (!ToAsciiName(lists.idna, host, out)) return {};
  } else {
    out.reserve(host.size());
    for (char c : host) out.push_back(Lower(c));
    if (!IsAsciiName(out)) return {};
  }
  if (!lists.psl) return out;
  const char* domain = psl_registrable_domain(lists.psl, out.c_str());
  if (!domain) return out;  // a public suffix itself, or a single label
  return out.substr(size_t(domain - out.c_str()));
}

}  // namespace platform
