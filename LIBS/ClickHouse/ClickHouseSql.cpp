#include "ClickHouseSql.h"

std::string QuoteSqlString(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

bool IsValidIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsValidTableName(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsValidIdentifier(name);
  return IsValidIdentifier(name.substr(0, dot)) && IsValidIdentifier(name.substr(dot + 1));
}

std::string QuoteTableName(std::string_view name) {
  if (!IsValidTableName(name)) return {};
  std::string out = "`";
  for (char c : name) {
    if (c == '.') {
      out += "`.`";
    } else {
      out += c;
    }
  }
  out += '`';
  return out;
}
