#include "Aliases.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "ZCfgStorage.h"

namespace {

int AsciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// stricmp: ASCII letters compared without case, every other byte as it is.
int CompareAddress(const void* key, const void* element) {
  const auto* a = reinterpret_cast<const unsigned char*>(static_cast<const NameInfo*>(key)->address.Text());
  const auto* b = reinterpret_cast<const unsigned char*>(static_cast<const NameInfo*>(element)->address.Text());
  for (;; ++a, ++b) {
    int d = AsciiLower(*a) - AsciiLower(*b);
    if (d || !*a) return d;
  }
}

NameInfo MakePair(const char* address, const char* name) {
  NameInfo pair;
  pair.address = address;
  pair.name = name;
  return pair;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The number of a child named as SaveAliases names its items ("Item%d"), or
// -1 for any other name. Only the exact spelling counts, as a lookup by that
// name would find it ("Item07" is not item 7).
int64_t ItemNumber(const char* name) {
  if (std::strncmp(name, "Item", 4) != 0) return -1;
  const char* digits = name + 4;
  if (!*digits || (digits[0] == '0' && digits[1])) return -1;
  int64_t n = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9' || n > INT32_MAX) return -1;
    n = n * 10 + (*p - '0');
  }
  return n <= INT32_MAX ? n : -1;
}

}  // namespace

void NameArray::SortByAddress() { Sort(&CompareAddress); }

int NameArray::IndexOf(std::string_view address) const {
  NameInfo key;
  // A longer text cannot be any stored address; cut, it could match one.
  if (address.size() > size_t(kAliasAddressLength)) return -1;
  key.address.Assign(address.data(), int(address.size()));
  return Search(&key, &CompareAddress);
}

bool NameArray::AddName(const char* address, const char* name) {
  NameInfo pair = MakePair(address, name);
  if (Search(&pair, &CompareAddress) >= 0) return false;
  Add(pair);
  SortByAddress();
  return true;
}

bool NameArray::DeleteName(int index) {
  if (!Get(index)) return false;
  Delete(index);
  SortByAddress();
  return true;
}

bool NameArray::ChangeName(int index, const char* address, const char* name) {
  NameInfo* pair = Get(index);
  if (!pair) return false;
  *pair = MakePair(address, name);
  SortByAddress();
  return true;
}

void LoadAliases(ZCustomStorageLink& link, NameArray& aliases) {
  aliases.Clear();
  ZConfigItem* list = link.OpenKey("Aliases");
  if (!list) return;
  int count = int(list->ReadUInt("Count", 0));
  // The items below Count in number order, each the first child of its name
  // (as a lookup by name finds it): one pass over the children, so a damaged
  // Count costs nothing and the work follows what the file holds.
  std::vector<std::pair<int64_t, ZConfigItem*>> items;
  for (int i = 0; i < list->GetCount(); ++i) {
    ZConfigItem* child = list->GetChild(i);
    int64_t number = child ? ItemNumber(child->GetName()) : -1;
    if (number >= 0 && number < count) items.emplace_back(number, child);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  items.erase(std::unique(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              items.end());
  aliases.Reserve(int(items.size()));
  for (const auto& [number, item] : items) {
    NameInfo pair = MakePair(item->ReadString("Address", ""), item->ReadString("Name", ""));
    if (!pair.address.IsEmpty() && !pair.name.IsEmpty()) aliases.Add(pair);
  }
  aliases.SortByAddress();
}

void SaveAliases(ZCustomStorageLink& link, const NameArray& aliases) {
  ZConfigItem* list = link.OpenKey("Aliases");
  if (!list) return;
  list->WriteUInt("Count", uint32_t(aliases.Count()));
  for (int i = 0; i < aliases.Count(); ++i) {
    char name[24];
    snprintf(name, sizeof name, "Item%d", i);
    ZConfigItem* item = list->CreateKey(name);
    if (!item) continue;
    const NameInfo* pair = aliases.Get(i);
    item->WriteString("Address", pair->address.Text());
    item->WriteString("Name", pair->name.Text());
  }
}

std::string ApplyNames(const NameArray& aliases, std::string_view hosts) {
  std::string shown;
  if (hosts.empty()) return shown;
  for (size_t start = 0;;) {
    size_t comma = hosts.find(',', start);
    std::string_view field = hosts.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
    const NameInfo* pair = aliases.Lookup(field);
    std::string_view part = pair ? std::string_view(pair->name.Text(), size_t(pair->name.Length())) : field;
    if (start) shown += ", ";
    shown += part;
    if (shown.size() >= kHostDisplayLimit) break;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (shown.size() > kHostDisplayLimit) shown.resize(kHostDisplayLimit);
  return shown;
}

std::string HostDisplayText(ZCustomStorageLink& link, const NameArray& aliases, std::string_view hosts) {
  if (link.ReadUInt("UseNames", 0) == 0) return std::string(hosts);
  return ApplyNames(aliases, hosts);
}
