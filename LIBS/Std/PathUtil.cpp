#include "PathUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProcessInfo.h"
#include "StrFuncs.h"

namespace {
constexpr int kPathBuf = kMaxPath + 1;

// Lexical normalisation of an absolute path: drops ".", resolves "..", merges "//".
std::string Normalize(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  if (out.empty()) out = "/";
  if (path.size() > 1 && path.back() == '/' && out.back() != '/') out += '/';
  return out;
}
}  // namespace

const char* LongPath(const char* path) {
  static char result[kPathBuf];
  if (!path || !*path) return StrCopy(result, "", kPathBuf);
  std::string full = path;
  if (full[0] != '/') {
    full = CurrentFolder();
    full += path;
  }
  return StrCopy(result, Normalize(full).c_str(), kPathBuf);
}

int OpenFile(const char* path, int mode) {
  if (!path || !*path) return -1;
  int flags = (mode == 2 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  return ::open(LongPath(path), flags);
}

int CreateFile(const char* path, int /*attributes*/) {
  if (!path || !*path) return -1;
  return ::open(LongPath(path), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

const char* ModuleFolder() {
  static char result[kPathBuf];
  return StrCopy(result, platform::ExecutableFolder().c_str(), kPathBuf);
}

const char* CurrentFolder() {
  static char result[kPathBuf + 1];
  if (!getcwd(result, kPathBuf)) result[0] = 0;
  return AddTrailing(result, kPathSep, sizeof result);
}

char* AddTrailing(char* text, char c, int size) {
  if (!text || !*text) return text;
  size_t len = std::strlen(text);
  if (text[len - 1] == c) return text;
  if (size >= 0 && len + 2 > size_t(size)) return text;
  text[len] = c;
  text[len + 1] = 0;
  return text;
}

const char* FolderOf(const char* path, char c) {
  static char result[kPathBuf + 1];
  StrCopy(result, path, kPathBuf);
  char* last = std::strrchr(result, c);
  if (!last) {
    result[0] = 0;
    return result;
  }
  // The root folder keeps its separator.
  last[last == result ? 1 : 0] = 0;
  return AddTrailing(result, kPathSep, sizeof result);
}

const char* NameOf(const char* path, char c) {
  static char result[kPathBuf];
  const char* last = path ? std::strrchr(path, c) : nullptr;
  return StrCopy(result, last ? last + 1 : path, kPathBuf);
}

char* SetExtension(char* path, const char* ext, char separator, int size) {
  if (!path) return path;
  char* element = std::strrchr(path, separator);
  element = element ? element + 1 : path;
  if (char* dot = std::strrchr(element, '.')) *dot = 0;
  if (!ext || !*ext) return path;
  if (*ext != '.') StrAppend(path, ".", size);
  return StrAppend(path, ext, size);
}

bool IsAbsolutePath(const char* path) { return path && path[0] == '/'; }

const char* AbsolutePath(const char* path) {
  static char result[kPathBuf];
  if (IsAbsolutePath(path)) return StrCopy(result, path, kPathBuf);
  return StrCopy(result, JoinPath(ModuleFolder(), path ? path : ""), kPathBuf);
}

const char* JoinPath(const char* a, const char* b, char c) {
  static char result[kPathBuf + 1];
  StrCopy(result, a, kPathBuf);
  AddTrailing(result, c, sizeof result);
  if (b)
    while (*b == c) ++b;
  return StrAppend(result, b, kPathBuf);
}
