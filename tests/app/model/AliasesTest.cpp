#include "Aliases.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZCfgStorage.h"

namespace {

// A settings tree in memory with the window's link on "IDE".
class AliasStore : public ::testing::Test {
 protected:
  AliasStore() {
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
  }
  ZConfigItem* Ide() { return storage.Root()->OpenKey("IDE"); }
  void WriteItem(int i, const char* address, const char* name) {
    std::string key = "Aliases/Item" + std::to_string(i);
    Ide()->WriteString((key + "/Address").c_str(), address);
    Ide()->WriteString((key + "/Name").c_str(), name);
  }
  static std::vector<std::string> Pairs(const NameArray& a) {
    std::vector<std::string> out;
    for (int i = 0; i < a.Count(); ++i) out.push_back(std::string(a.Get(i)->address.Text()) + "=" + a.Get(i)->name.Text());
    return out;
  }

  ZCfgStorage storage;
  ZStorageLink link;
};

using Strings = std::vector<std::string>;

TEST_F(AliasStore, LoadDropsIncompletePairsAndSorts) {
  Ide()->WriteUInt("Aliases/Count", 5);
  WriteItem(0, "10.0.0.9", "Nine");
  WriteItem(1, "10.0.0.2", "");  // no name
  WriteItem(2, "", "Nobody");    // no address
  WriteItem(3, "10.0.0.10", "Ten");
  // Item4 is missing altogether.
  NameArray aliases;
  aliases.AddName("stale", "left over");
  LoadAliases(link, aliases);
  EXPECT_EQ(Pairs(aliases), (Strings{"10.0.0.10=Ten", "10.0.0.9=Nine"}));
}

TEST_F(AliasStore, LoadCutsLongTextsAndReadsOnlyCount) {
  Ide()->WriteUInt("Aliases/Count", 1);
  const std::string ipv6 = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  WriteItem(0, (ipv6 + "XYZ").c_str(), std::string(60, 'n').c_str());
  WriteItem(1, "10.0.0.1", "hidden by Count");
  NameArray aliases;
  LoadAliases(link, aliases);
  ASSERT_EQ(aliases.Count(), 1);
  EXPECT_EQ(aliases.Get(0)->address.Text(), ipv6) << "a full IPv6 text is kept";
  EXPECT_EQ(aliases.Get(0)->name.Length(), 49);
}

// A damaged Count names items the file does not hold; only the items there
// are read, each once, in number order, the first of a duplicated name.
TEST_F(AliasStore, ADamagedCountReadsWhatTheFileHolds) {
  WriteItem(0, "10.0.0.1", "One");
  WriteItem(2, "10.0.0.4", "Two");
  WriteItem(2000000000, "10.0.0.3", "Billion");
  ZConfigItem* list = Ide()->OpenKey("Aliases");
  // Spellings a lookup of "Item%d" never finds.
  for (const char* odd : {"Item01", "Item-1", "Item", "item1", "Item1x", "Item99999999999"}) {
    ZConfigItem* item = list->CreateKey(odd);
    item->WriteString("Address", "10.9.9.9");
    item->WriteString("Name", odd);
  }
  // A second "Item2" after the first, as a file may hold it (a lookup by name
  // finds the first): written as "ItemX", renamed in the bytes.
  ZConfigItem* shadow = list->CreateKey("ItemX");
  shadow->WriteString("Address", "10.0.0.5");
  shadow->WriteString("Name", "Shadow");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(storage.Tree()->SaveBytes(bytes));
  const std::string from = "ItemX";
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  at[4] = '2';
  ASSERT_TRUE(storage.Tree()->LoadBytes(bytes.data(), bytes.size()));

  struct Case {
    uint32_t count;
    Strings pairs;
  } cases[] = {
      {0x7fffffff, {"10.0.0.1=One", "10.0.0.3=Billion", "10.0.0.4=Two"}},
      {0xffffffff, {}},  // read as a negative count, as ever
      {3, {"10.0.0.1=One", "10.0.0.4=Two"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    Ide()->WriteUInt("Aliases/Count", c.count);
    NameArray aliases;
    LoadAliases(link, aliases);
    EXPECT_EQ(Pairs(aliases), c.pairs);
  }
}

// Run in a child that an alarm ends: a load that follows Count instead of the
// file would take minutes here.
TEST_F(AliasStore, AHugeCountDoesNotStallTheLoad) {
  Ide()->WriteUInt("Aliases/Count", 0x7fffffff);
  WriteItem(0, "10.0.0.1", "One");
  WriteItem(2147483646, "10.0.0.2", "Last");
  ZConfigItem* list = Ide()->OpenKey("Aliases");
  list->CreateKey("Item007")->WriteString("Address", "10.0.0.7");
  EXPECT_EXIT(
      {
        alarm(20);
        NameArray aliases;
        LoadAliases(link, aliases);
        _exit(Pairs(aliases) == Strings{"10.0.0.1=One", "10.0.0.2=Last"} ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(AliasStore, SavingAShorterListHidesOldItemsBehindCount) {
  NameArray five;
  for (int i = 1; i <= 5; ++i) five.AddName(("10.0.0." + std::to_string(i)).c_str(), ("host" + std::to_string(i)).c_str());
  SaveAliases(link, five);

  NameArray three;
  three.AddName("192.168.0.7", "Seven");
  three.AddName("192.168.0.5", "Five");
  three.AddName("192.168.0.6", "Six");
  SaveAliases(link, three);

  EXPECT_EQ(Ide()->ReadUInt("Aliases/Count", 99), 3u);
  // Written in array order; items 3 and 4 of the longer list stay.
  EXPECT_STREQ(Ide()->ReadString("Aliases/Item0/Address", "?"), "192.168.0.5");
  EXPECT_STREQ(Ide()->ReadString("Aliases/Item2/Name", "?"), "Seven");
  EXPECT_STREQ(Ide()->ReadString("Aliases/Item4/Address", "?"), "10.0.0.5");

  // Through the file, as the next start reads it.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(storage.Tree()->SaveBytes(bytes));
  ZCfgStorage next;
  ASSERT_TRUE(next.Tree()->LoadBytes(bytes.data(), bytes.size()));
  ZStorageLink nextLink;
  nextLink.SetKeyPath("IDE");
  nextLink.SetStorage(&next);
  NameArray loaded;
  LoadAliases(nextLink, loaded);
  EXPECT_EQ(Pairs(loaded), (Strings{"192.168.0.5=Five", "192.168.0.6=Six", "192.168.0.7=Seven"}));
}

TEST_F(AliasStore, SavedEmptyPairIsDroppedAtTheNextLoad) {
  NameArray aliases;
  aliases.AddName("10.0.0.1", "");
  aliases.AddName("10.0.0.2", "Two");
  SaveAliases(link, aliases);
  EXPECT_EQ(Ide()->ReadUInt("Aliases/Count", 0), 2u);
  NameArray loaded;
  LoadAliases(link, loaded);
  EXPECT_EQ(Pairs(loaded), (Strings{"10.0.0.2=Two"}));
}

TEST(NameArray, AddIgnoresLetterCaseAndKeepsOrder) {
  NameArray a;
  EXPECT_TRUE(a.AddName("host-B", "b"));
  EXPECT_TRUE(a.AddName("Host-a", "a"));
  EXPECT_TRUE(a.AddName("host-c", "c"));
  EXPECT_FALSE(a.AddName("HOST-b", "other"));
  EXPECT_FALSE(a.AddName("host-b", "other"));
  ASSERT_EQ(a.Count(), 3);
  EXPECT_STREQ(a.Get(0)->address.Text(), "Host-a");
  EXPECT_STREQ(a.Get(1)->name.Text(), "b");
  EXPECT_STREQ(a.Get(2)->address.Text(), "host-c");
  // Whole addresses are compared: a common beginning is not the same address.
  EXPECT_TRUE(a.AddName("123456789012345-one", "x"));
  EXPECT_TRUE(a.AddName("123456789012345-two", "y"));
  EXPECT_FALSE(a.AddName("123456789012345-TWO", "z"));
  // Empty texts are taken.
  EXPECT_TRUE(a.AddName("", ""));
  EXPECT_EQ(a.Count(), 6);
}

TEST(NameArray, LookupIgnoresCase) {
  NameArray a;
  a.AddName("fe80::ab", "Router");
  a.AddName("10.0.0.1", "One");
  ASSERT_NE(a.Lookup("FE80::AB"), nullptr);
  EXPECT_STREQ(a.Lookup("FE80::AB")->name.Text(), "Router");
  EXPECT_EQ(a.Lookup("10.0.0.10"), nullptr);
  EXPECT_EQ(a.Lookup("10.0.0."), nullptr);
  EXPECT_EQ(a.Lookup(""), nullptr);
}

// IPv6 addresses are longer than the 15 characters an IPv4 address needs:
// each is named on its own, and a name never passes to a longer address that
// merely begins the same way.
TEST(NameArray, IPv6AddressesCompareWhole) {
  NameArray a;
  ASSERT_TRUE(a.AddName("2001:db8:294::4", "Four"));
  ASSERT_TRUE(a.AddName("2001:db8:294::42", "Forty-two"));
  const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  ASSERT_EQ(longest.size(), size_t(kAliasAddressLength));
  ASSERT_TRUE(a.AddName(longest.c_str(), "Mapped"));
  EXPECT_FALSE(a.AddName((longest + "0").c_str(), "Longer")) << "cut to the 45 characters already named";
  struct Case {
    std::string hosts, shown;
  } cases[] = {
      {"2001:db8:294::42", "Forty-two"},
      {"2001:db8:294::4", "Four"},
      {"2001:DB8:294::42", "Forty-two"},
      {"2001:db8:294::421", "2001:db8:294::421"},
      {"2001:db8:294::4, 2001:db8:294::42", "Four, Forty-two"},
      {longest, "Mapped"},
      {longest + "0", longest + "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts);
    EXPECT_EQ(ApplyNames(a, c.hosts), c.shown);
  }
}

// Older versions kept at most 15 characters of an address; such a file reads
// as it always did, and its cut address names only that exact text.
TEST_F(AliasStore, OlderFilesReadAsBefore) {
  Ide()->WriteUInt("Aliases/Count", 3);
  WriteItem(0, "192.168.100.200", "Office");
  WriteItem(1, "2001:db8:294::4", "Cut");  // "2001:db8:294::42" as once saved
  WriteItem(2, "FE80::1", "Router");
  NameArray aliases;
  LoadAliases(link, aliases);
  EXPECT_EQ(Pairs(aliases), (Strings{"192.168.100.200=Office", "2001:db8:294::4=Cut", "FE80::1=Router"}));
  EXPECT_EQ(ApplyNames(aliases, "192.168.100.200, fe80::1"), "Office, Router");
  EXPECT_EQ(ApplyNames(aliases, "2001:db8:294::42"), "2001:db8:294::42");

  // Saved again, the file holds the same texts.
  SaveAliases(link, aliases);
  EXPECT_STREQ(Ide()->ReadString("Aliases/Item1/Address", "?"), "2001:db8:294::4");
  EXPECT_EQ(Ide()->ReadUInt("Aliases/Count", 0), 3u);
}

TEST(NameArray, DeleteAndChange) {
  NameArray a;
  a.AddName("10.0.0.1", "One");
  a.AddName("10.0.0.2", "Two");
  EXPECT_FALSE(a.DeleteName(-1));  // no row selected
  EXPECT_FALSE(a.DeleteName(2));
  EXPECT_EQ(a.Count(), 2);

  // A change moves the pair to its new place.
  EXPECT_TRUE(a.ChangeName(0, "10.0.0.3", "Three"));
  ASSERT_EQ(a.Count(), 2);
  EXPECT_STREQ(a.Get(0)->address.Text(), "10.0.0.2");
  EXPECT_STREQ(a.Get(1)->name.Text(), "Three");
  EXPECT_FALSE(a.ChangeName(5, "x", "y"));

  // A change may duplicate an address; a lookup finds one of them.
  EXPECT_TRUE(a.ChangeName(1, "10.0.0.2", "Again"));
  ASSERT_NE(a.Lookup("10.0.0.2"), nullptr);
  EXPECT_EQ(a.Lookup("10.0.0.2")->address.Length(), 8);

  EXPECT_TRUE(a.DeleteName(0));
  EXPECT_EQ(a.Count(), 1);
}

TEST(ApplyNames, FieldsOfAnAddressList) {
  NameArray a;
  a.AddName("192.168.0.5", "Accounting");
  a.AddName("10.1.1.1", "Gate");
  struct Case {
    const char* hosts;
    const char* shown;
  } cases[] = {
      {"192.168.0.5", "Accounting"},
      {"192.168.0.6", "192.168.0.6"},
      {"192.168.0.5, 192.168.0.6", "Accounting, 192.168.0.6"},
      {"10.1.1.1,192.168.0.5", "Gate, Accounting"},
      {"  192.168.0.5", "Accounting"},      // leading blanks of a field go
      {"192.168.0.5 ", "192.168.0.5 "},     // trailing ones stay, so no match
      {"192.168.0.50", "192.168.0.50"},
      {"a,,b", "a, , b"},
      {"x,", "x, "},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hosts);
    EXPECT_EQ(ApplyNames(a, c.hosts), c.shown);
  }
}

TEST(ApplyNames, LongListsAreCut) {
  NameArray a;
  a.AddName("1", std::string(49, 'N').c_str());
  std::string hosts;
  for (int i = 0; i < 20; ++i) hosts += i ? ",1" : "1";
  std::string shown = ApplyNames(a, hosts);
  EXPECT_EQ(shown.size(), kHostDisplayLimit);
  EXPECT_EQ(shown.substr(0, 53), std::string(49, 'N') + ", NN");
  // A long unnamed field is not shortened on its own.
  std::string one(300, 'h');
  EXPECT_EQ(ApplyNames(a, one), one);
}

TEST_F(AliasStore, HostDisplayTextFollowsUseNames) {
  NameArray a;
  a.AddName("192.168.0.5", "Accounting");
  EXPECT_EQ(HostDisplayText(link, a, "192.168.0.5, 10.0.0.1"), "192.168.0.5, 10.0.0.1");
  link.WriteBool("UseNames", true);
  EXPECT_EQ(HostDisplayText(link, a, "192.168.0.5, 10.0.0.1"), "Accounting, 10.0.0.1");
  EXPECT_EQ(HostDisplayText(link, a, "192.168.0.5"), "Accounting");
  link.WriteBool("UseNames", false);
  EXPECT_EQ(HostDisplayText(link, a, "192.168.0.5"), "192.168.0.5");
}

}  // namespace
