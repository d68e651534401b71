#pragma once
// Readable names for user addresses ("source names"). Names change only what
// is shown: records, keys, filters and sorting keep working on the addresses.
#include <string>
#include <string_view>

#include "MyArray.h"
#include "MyFixedString.h"

class ZCustomStorageLink;

// Longest address and name a pair keeps: a full IPv6 text
// ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255") and a short name.
inline constexpr int kAliasAddressLength = 45;
inline constexpr int kAliasNameLength = 49;

// One address and its name.
struct NameInfo {
  MyFixedString<kAliasAddressLength + 1> address;
  MyFixedString<kAliasNameLength + 1> name;
};

// The pairs, kept ordered by whole address with ASCII letter case ignored, so
// that a lookup ignores case too. Two pairs may share an address (through a
// change, or from the settings file); a lookup then answers one of them.
class NameArray : public MyRefArray<NameInfo> {
 public:
  NameArray() : MyRefArray<NameInfo>(50, 50) {}

  // Restores the order after the pairs were changed directly.
  void SortByAddress();
  // The index of a pair whose address is the whole of address (case
  // ignored), or -1.
  int IndexOf(std::string_view address) const;
  const NameInfo* Lookup(std::string_view address) const { return Get(IndexOf(address)); }

  // The editor's commands; each keeps the order. Texts are cut to the pair's
  // limits and empty texts are taken as they are.
  // Adds a pair unless its address is already there; answers whether it added.
  bool AddName(const char* address, const char* name);
  // Removes the pair at index; false when there is none.
  bool DeleteName(int index);
  // Replaces the pair at index; false when there is none. Other pairs are not
  // checked for the same address.
  bool ChangeName(int index, const char* address, const char* name);
};

// Fills aliases from the item "Aliases" below the link's key: "Count", then
// "Item0".."Item<Count-1>" with "Address" and "Name". Pairs with an empty
// address or name are dropped. One pass over the items the file holds,
// whatever "Count" says.
void LoadAliases(ZCustomStorageLink& link, NameArray& aliases);
// Writes every pair in array order and "Count". Items of an earlier, longer
// list stay in the tree; "Count" hides them.
void SaveAliases(ZCustomStorageLink& link, const NameArray& aliases);

// Longest text HostDisplayText answers.
inline constexpr size_t kHostDisplayLimit = 499;

// hosts with each ","-separated address shown as its name when it has one
// (leading blanks of each field dropped), joined with ", ". Serves both a
// single address and an aggregate's address list. At most kHostDisplayLimit
// characters.
std::string ApplyNames(const NameArray& aliases, std::string_view hosts);
// The host text to show: ApplyNames when the setting "UseNames" is on, the
// text unchanged otherwise.
std::string HostDisplayText(ZCustomStorageLink& link, const NameArray& aliases, std::string_view hosts);
