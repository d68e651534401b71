#pragma once
// What a load of arbitrary bytes must honour, shared by the mutation test and
// the fuzz target. Answers null when everything held, else what broke.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZConfig.h"

// Independent reading of the header: the list tag, a signature length that
// the file holds, and the signature text (up to its first zero) "RTSm0001".
inline bool CfgHeaderMatches(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  uint32_t tag = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  uint32_t length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
  if (tag != 0x45657254 || length > size - 8) return false;
  const char* text = reinterpret_cast<const char*>(data + 8);
  return strnlen(text, length) == 8 && std::memcmp(text, "RTSm0001", 8) == 0;
}

// Reads every key through every typed read on the key itself (path ""),
// which converts without creating; walks with a stack, as files nest deep.
inline void CfgTouchAll(ZConfigItem* root) {
  std::vector<ZConfigItem*> pending{root};
  while (!pending.empty()) {
    ZConfigItem* key = pending.back();
    pending.pop_back();
    if (key->GetType() != tvString && key->GetType() != tvBinary) {
      key->ReadUInt("", 0);
      key->ReadInt("", 0);
      key->ReadByte("", 0);
      key->ReadChar("", 0);
      key->ReadWord("", 0);
      key->ReadFloat("", 0);
      key->ReadDouble("", 0);
    } else if (key->GetType() == tvString) {
      key->ReadUInt("", 0);
      key->ReadDouble("", 0);
      key->ReadString("", nullptr);
    } else {
      uint8_t buf[16];
      key->ReadData("", buf, buf, sizeof buf);
      key->ReadFloat("", 0);
      key->ReadDouble("", 0);
      key->ReadWord("", 0);
    }
    for (int i = 0; i < key->GetCount(); ++i) pending.push_back(key->GetChild(i));
  }
}

inline const char* CfgCheckLoad(const uint8_t* data, size_t size) {
  ZTreeConfigPtr tree(CreateTreeConfig());
  ZConfigItem* root = tree->GetRoot();
  root->WriteUInt("Sentinel", 7);
  bool header = CfgHeaderMatches(data, size);
  bool loaded = tree->LoadBytes(data, size);
  if (!header) {
    if (loaded) return "a file with a bad header loaded";
    if (root->GetCount() != 1 || root->ReadUInt("Sentinel", 0) != 7) return "a bad header changed the tree";
    return nullptr;
  }
  if (!loaded) return root->GetCount() == 0 ? nullptr : "a damaged body left keys behind";

  // What loaded saves, and its save is a fixed point.
  std::vector<uint8_t> first, second;
  if (!tree->SaveBytes(first)) return "a loaded tree did not save";
  ZTreeConfigPtr again(CreateTreeConfig());
  if (!again->LoadBytes(first.data(), first.size())) return "a saved tree did not load";
  if (!again->SaveBytes(second) || second != first) return "saving the reloaded tree gave other bytes";
  CfgTouchAll(root);
  return nullptr;
}
