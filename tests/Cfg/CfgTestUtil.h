/*
 * Supplies what the configuration tests stand on: bytes assembled by hand, a folder that lives as
 * long as one object, whole-file reads and writes, and a text form of a key tree that can be
 * compared as one string. ByteBuilder calls chain and append to one vector, so the order of calls
 * is the layout of the file. Dump starts at the root's children and goes down in child order. The
 * file helpers report failure by false or an empty result and leave the assertion to the caller.
 */
#pragma once
// Helpers shared by the configuration tests: byte fixtures, a scratch folder,
// and a readable dump of a tree.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZConfig.h"

using Bytes = std::vector<uint8_t>;

// Builds byte fixtures field by field, little-endian.
class ByteBuilder {
 public:
  ByteBuilder& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first whatever the host's order: 0x1234 goes in as 34 12.
  ByteBuilder& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
  ByteBuilder& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
  ByteBuilder& Text(const char* s) {
    bytes_.insert(bytes_.end(), s, s + std::strlen(s));
    return *this;
  }
  ByteBuilder& Append(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // The file header with the system's signature.
  ByteBuilder& Header() { return U32(0x45657254).U32(8).Text("RTSm0001"); }
  // The count is written as given, so the caller has to keep it in step with the nodes appended
  // after it.
  ByteBuilder& List(uint32_t count) { return U32(0x45657254).U32(count); }
  // Name length and name of a node.
  ByteBuilder& Name(const char* name) { return U16(uint16_t(std::strlen(name))).Text(name); }
  Bytes Build() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cfgtest-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // An empty path marks a failed creation, and RemoveTree then does nothing.
    path_ = mkdtemp(buf.data()) ? buf.data() : "";
  }
  ~TempDir() { RemoveTree(path_); }
  // Two copies would both remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }
  // Names of the entries, sorted.
  std::vector<std::string> Entries() const { return ListFolder(path_); }

  static std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(dir);
    }
    // readdir promises no order; sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    struct stat st;
    // lstat, so a symbolic link is itself removed and its target is not entered.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      // Without these rights the owner could neither list nor empty the folder.
      chmod(path.c_str(), 0700);
      for (const auto& name : ListFolder(path)) RemoveTree(path + "/" + name);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

  std::string path_;
};

inline bool WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first: buffered bytes may fail to reach the disk only there, and the file gets
  // closed after a short write too.
  return std::fclose(f) == 0 && ok;
}

inline Bytes ReadBytes(const std::string& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file and an empty one give the same result.
  if (!f) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// One line per key, indented by depth: name, tag and value. Reading the value
// goes through the key itself (path ""), so nothing is created.
inline void DumpKey(ZConfigItem* key, int depth, std::string& out) {
  char line[160];
  out.append(size_t(depth) * 2, ' ');
  out += key->GetName();
  uint8_t type = key->GetType();
  std::snprintf(line, sizeof line, " :%d", type);
  out += line;
  // These two print signed. A UInt written as -8 goes to the unsigned branch and shows 4294967288.
  if (type == tvChar || type == tvInt) {
    std::snprintf(line, sizeof line, " =%d", type == tvChar ? key->ReadChar("", 0) : key->ReadInt("", 0));
    out += line;
  } else if (IsIntegerType(type)) {
    std::snprintf(line, sizeof line, " =%u", key->ReadUInt("", 0));
    out += line;
  } else if (IsRealType(type)) {
    // 17 significant digits are enough to tell any two doubles apart.
    std::snprintf(line, sizeof line, " =%.17g", key->ReadDouble("", 0));
    out += line;
  } else if (type == tvString) {
    out += " ='";
    out += key->ReadString("", "");
    out += "'";
  } else if (type == tvBinary) {
    // Zeroed and passed as the default too. Eight bytes are printed whatever the block's length,
    // so the block 01 02 shows as 0102000000000000.
    uint8_t buf[64] = {};
    key->ReadData("", buf, buf, sizeof buf);
    out += " =";
    for (int i = 0; i < 8; ++i) {
      std::snprintf(line, sizeof line, "%02x", buf[i]);
      out += line;
    }
  }
  out += "\n";
  for (int i = 0; i < key->GetCount(); ++i) DumpKey(key->GetChild(i), depth + 1, out);
}

inline std::string Dump(ZConfigItem* root) {
  std::string out;
  // The root gets no line of its own, so an empty tree dumps as an empty string.
  for (int i = 0; i < root->GetCount(); ++i) DumpKey(root->GetChild(i), 0, out);
  return out;
}

inline Bytes SaveToBytes(ZTreeConfig* tree) {
  Bytes out;
  // Drops partial output, so that an empty result means failure.
  if (!tree->SaveBytes(out)) out.clear();
  return out;
}
