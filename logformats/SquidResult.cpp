#include "SquidResult.h"

#include <array>
#include <cstddef>

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsTagChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The tags a result code is made of, as bits.
enum Tag : uint32_t {
  tgHit = 1u << 0,
  tgMiss = 1u << 1,
  tgDenied = 1u << 2,
  tgTunnel = 1u << 3,
  tgInvalid = 1u << 4,
  tgUnmodified = 1u << 5,
  tgModified = 1u << 6,
  tgRefresh = 1u << 7,
  tgFail = 1u << 8,
  tgOld = 1u << 9,
  tgErr = 1u << 10,
  tgClient = 1u << 11,
  tgSwapfail = 1u << 12,
  tgNofetch = 1u << 13,
  tgRedirect = 1u << 14,
  tgNone = 1u << 15,
  tgAborted = 1u << 16,
  tgTimedOut = 1u << 17,
  tgIgnorable = 1u << 18,  // says how or why, not what came of it
  tgStrange = 1u << 19,    // not a tag Squid writes
};

struct TagName {
  const char* name;
  uint32_t bit;
};

constexpr TagName kTags[] = {
    {"HIT", tgHit},           {"MISS", tgMiss},         {"DENIED", tgDenied},     {"TUNNEL", tgTunnel},
    {"INVALID", tgInvalid},   {"UNMODIFIED", tgUnmodified}, {"MODIFIED", tgModified}, {"REFRESH", tgRefresh},
    {"REF", tgRefresh},       {"FAIL", tgFail},         {"OLD", tgOld},           {"ERR", tgErr},
    {"CLIENT", tgClient},     {"SWAPFAIL", tgSwapfail}, {"NOFETCH", tgNofetch},   {"REDIRECT", tgRedirect},
    {"NONE", tgNone},         {"ABORTED", tgAborted},   {"TIMEDOUT", tgTimedOut}, {"TIMEOUT", tgTimedOut},
    {"IGNORED", tgIgnorable}, {"CF", tgIgnorable},      {"ASYNC", tgIgnorable},   {"IMS", tgIgnorable},
    {"INM", tgIgnorable},     {"MEM", tgIgnorable},     {"NEGATIVE", tgIgnorable}, {"STALE", tgIgnorable},
    {"OFFLINE", tgIgnorable}, {"SHARED", tgIgnorable},  {"REPLY", tgIgnorable},   {"EXPIRED", tgIgnorable},
};

uint32_t TagBit(std::string_view tag) {
  for (const TagName& t : kTags)
    if (SameNoCase(tag, t.name)) return t.bit;
  return tgStrange;
}

// The result code of a field: up to the status ("/200") or the combined
// tail's hierarchy (":HIER_NONE").
std::string_view CodePart(std::string_view text) {
  const size_t end = text.find_first_of("/:");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool IsConnect(std::string_view method) { return SameNoCase(method, "CONNECT"); }

}  // namespace

ResultInfo ClassifyResultCode(std::string_view text, std::string_view method, int status) {
  ResultInfo info;
  const std::string_view code = CodePart(text);
  if (code.empty()) return info;
  for (char c : code)
    if (!IsTagChar(c)) return info;
  const size_t first = code.find('_');
  const std::string_view protocol = code.substr(0, first);
  uint32_t tags = 0;
  if (first != std::string_view::npos) {
    std::string_view rest = code.substr(first + 1);
    while (!rest.empty()) {
      const size_t end = rest.find('_');
      const std::string_view tag = rest.substr(0, end);
      if (!tag.empty()) tags |= TagBit(tag);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  info.aborted = tags & tgAborted;
  info.timedOut = tags & tgTimedOut;

  const bool none = SameNoCase(protocol, "NONE");
  if (SameNoCase(protocol, "ERR") || SameNoCase(protocol, "TAG")) {
    // Squid 1 wrote its errors as ERR_...; TAG_NONE is the unset code.
    info.cls = ResultClass::rclError;
    return info;
  }
  if (!none && !SameNoCase(protocol, "TCP") && !SameNoCase(protocol, "UDP")) return info;

  if (tags & tgDenied) {
    info.cls = ResultClass::rclDenied;
  } else if (tags & tgTunnel) {
    info.cls = ResultClass::rclTunnel;
  } else if (tags & tgInvalid) {
    info.cls = ResultClass::rclError;
  } else if ((tags & (tgHit | tgUnmodified)) || (tags & (tgFail | tgOld)) == (tgFail | tgOld)) {
    info.cls = ResultClass::rclHit;
  } else if (tags & (tgMiss | tgModified | tgRefresh | tgClient | tgSwapfail | tgNofetch | tgRedirect)) {
    info.cls = ResultClass::rclMiss;
  } else if ((tags & tgNone) || (none && (tags & ~(tgAborted | tgTimedOut | tgIgnorable)) == 0)) {
    info.cls = ResultClass::rclError;
  }

  if (IsConnect(method)) {
    if (status < 0) {
      const std::string_view head = text.substr(0, text.find(':'));
      const size_t slash = head.find('/');
      if (slash != std::string_view::npos) status = ParseStatus(head.substr(slash + 1));
    }
    if (info.cls == ResultClass::rclMiss) info.cls = ResultClass::rclTunnel;
    else if (info.cls == ResultClass::rclError && none && status >= 200 && status <= 299)
      info.cls = ResultClass::rclTunnel;
  }
  return info;
}

namespace {

constexpr std::array<const char*, kResultClassCount> kResultNames = {"unknown", "hit",    "miss",
                                                                      "denied",  "tunnel", "error"};
constexpr std::array<const char*, kHierarchyClassCount> kHierarchyNames = {"unknown", "direct", "parent",
                                                                            "sibling", "none"};
constexpr std::array<const char*, kStatusClassCount> kStatusNames = {"other", "000", "1xx", "2xx",
                                                                      "3xx",   "4xx", "5xx"};

template <typename Class, size_t N>
bool FromName(const std::array<const char*, N>& names, std::string_view name, Class& out) {
  for (size_t i = 0; i < N; ++i) {
    if (SameNoCase(name, names[i])) {
      out = Class(i);
      return true;
    }
  }
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (SameNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

struct HierarchyName {
  const char* name;
  HierarchyClass cls;
};

// The codes whose words do not tell their class, or tell a wrong one.
constexpr HierarchyName kHierarchyCodes[] = {
    {"NONE", HierarchyClass::hclNone},
    {"NO_DIRECT_FAIL", HierarchyClass::hclNone},
    {"INVALID CODE", HierarchyClass::hclNone},
    {"NO_PARENT_DIRECT", HierarchyClass::hclDirect},
    {"SOURCE_FASTEST", HierarchyClass::hclDirect},
    {"ORIGINAL_DST", HierarchyClass::hclDirect},
    {"PINNED", HierarchyClass::hclDirect},
    {"CARP", HierarchyClass::hclParent},
    {"STANDBY_POOL", HierarchyClass::hclParent},
    {"CACHE_DIGEST_HIT", HierarchyClass::hclSibling},
};

}  // namespace

const char* ResultClassName(ResultClass cls) {
  const size_t i = size_t(cls);
  return i < kResultNames.size() ? kResultNames[i] : "unknown";
}

bool ResultClassFromName(std::string_view name, ResultClass& out) { return FromName(kResultNames, name, out); }

HierarchyClass ClassifyHierarchy(std::string_view text) {
  // The combined log's tail: the hierarchy follows the result code.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) text.remove_prefix(colon + 1);
  std::string_view code = text.substr(0, text.find('/'));
  if (StartsWithNoCase(code, "TIMEOUT_")) code.remove_prefix(8);
  if (StartsWithNoCase(code, "HIER_")) code.remove_prefix(5);
  if (code.empty()) return HierarchyClass::hclUnknown;
  for (char c : code)
    if (!IsTagChar(c) && c != ' ') return HierarchyClass::hclUnknown;
  for (const HierarchyName& h : kHierarchyCodes)
    if (SameNoCase(code, h.name)) return h.cls;
  if (ContainsNoCase(code, "SIBLING")) return HierarchyClass::hclSibling;
  if (ContainsNoCase(code, "PARENT")) return HierarchyClass::hclParent;
  if (ContainsNoCase(code, "DIRECT")) return HierarchyClass::hclDirect;
  return HierarchyClass::hclUnknown;
}

const char* HierarchyClassName(HierarchyClass cls) {
  const size_t i = size_t(cls);
  return i < kHierarchyNames.size() ? kHierarchyNames[i] : "unknown";
}

bool HierarchyClassFromName(std::string_view name, HierarchyClass& out) {
  return FromName(kHierarchyNames, name, out);
}

StatusClass ClassifyStatus(int status) {
  if (status == 0) return StatusClass::sclNone;
  if (status < 100 || status > 599) return StatusClass::sclOther;
  return StatusClass(int(StatusClass::scl1xx) + status / 100 - 1);
}

const char* StatusClassName(StatusClass cls) {
  const size_t i = size_t(cls);
  return i < kStatusNames.size() ? kStatusNames[i] : "other";
}

bool StatusClassFromName(std::string_view name, StatusClass& out) { return FromName(kStatusNames, name, out); }

int ParseStatus(std::string_view text) {
  const size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  if (text.empty() || text.size() > 3) return -1;
  int status = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    status = status * 10 + (c - '0');
  }
  return status;
}
