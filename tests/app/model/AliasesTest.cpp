#include "Aliases.h"

#include <gtest/gtest.h>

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
  WriteItem(0, "1234567890abcdefXYZ", std::string(60, 'n').c_str());
  WriteItem(1, "10.0.0.1", "hidden by Count");
  NameArray aliases;
  LoadAliases(link, aliases);
  ASSERT_EQ(aliases.Count(), 1);
  EXPECT_STREQ(aliases.Get(0)->address.Text(), "1234567890abcde");
  EXPECT_EQ(aliases.Get(0)->name.Length(), 49);
}

TEST_F(AliasStore, ACountBeyondTheItemsEnds) {
  Ide()->WriteUInt("Aliases/Count", 0x7fffffff);
  WriteItem(0, "10.0.0.1", "One");
  NameArray aliases;
  LoadAliases(link, aliases);
  EXPECT_EQ(Pairs(aliases), (Strings{"10.0.0.1=One"}));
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
  // An address is compared by its first 15 characters, as stored.
  EXPECT_TRUE(a.AddName("123456789012345-one", "x"));
  EXPECT_FALSE(a.AddName("123456789012345-two", "y"));
  // Empty texts are taken.
  EXPECT_TRUE(a.AddName("", ""));
  EXPECT_EQ(a.Count(), 5);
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
