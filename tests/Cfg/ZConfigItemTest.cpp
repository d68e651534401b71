/*
 * Pins down how a key tree behaves: path lookup, typed reads and writes, conversion between types,
 * navigation, deletion, and the pool blocks behind string and binary values. The fixture hands
 * each test a new, empty tree, and the table tests make a further tree per row so that rows cannot
 * affect one another. FindKey leaves the tree as it is, while CreateKey and the reads add missing
 * keys, which is why child counts are checked so often. Keys are compared by pointer, because
 * different spellings of a path must lead to the same object.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CfgTestUtil.h"
#include "ZCfgTree.h"
#include "ZConfig.h"

namespace {

class ConfigTree : public ::testing::Test {
 protected:
  ZTreeConfigPtr tree{CreateTreeConfig()};
  // Initialised from tree, so it has to be declared after it. The tree owns the key.
  ZConfigItem* root = tree->GetRoot();

  size_t BlockCount() {
    // The casts are unchecked: they hold only while CreateTreeConfig answers this class and its
    // pool is a ZMemDataPool1.
    auto* impl = static_cast<ZTreeConfig_SharedInt*>(tree.get());
    return static_cast<ZMemDataPool1*>(impl->Pool())->BlockCount();
  }
};

TEST_F(ConfigTree, PathSpellingsAddressTheSameKey) {
  root->WriteUInt("A/B", 1);
  ZConfigItem* b = root->FindKey("A/B");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->GetName(), "B");
  // Both slashes separate names, a run of them counts as one, and trailing ones are ignored. In
  // this source each backslash is doubled.
  for (const char* path : {"A\\B", "A\\\\B", "A//B", "A/\\B", "A/B/", "A\\B\\\\"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(root->FindKey(path), b);
    EXPECT_EQ(root->OpenKey(path), b);
  }
  // Had a spelling been taken for a new name, OpenKey would have added a key and raised one of
  // these counts.
  EXPECT_EQ(root->GetCount(), 1);
  EXPECT_EQ(root->FindKey("A")->GetCount(), 1);
}

TEST_F(ConfigTree, EmptyPathOrLeadingSeparatorAddressesTheKeyAsked) {
  ZConfigItem* a = root->CreateKey("A");
  // A separator at the start ends the path at once and what follows is ignored, so /X/Y answers
  // the key asked and creates no X.
  for (const char* path : {"", "\\A", "/A", "\\", "/X/Y"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(root->FindKey(path), root);
    EXPECT_EQ(root->CreateKey(path), root);
    // The path is relative to the key it is called on, so the answer here is A and not the root.
    EXPECT_EQ(a->FindKey(path), a);
  }
  EXPECT_EQ(root->FindKey(nullptr), root);
  EXPECT_EQ(root->GetCount(), 1);
  EXPECT_EQ(a->GetCount(), 0);
  // Reads and writes through such a path land on the key itself.
  EXPECT_EQ(a->ReadUInt("\\A", 4), 0u);  // it exists, holding no value
  // The numeric read stored nothing: its default is kept only when the read has to create the key.
  // An existing key without a value reads as 0.
  EXPECT_EQ(a->GetType(), tvNone);
  // The write addresses A itself, so no child named x appears and A takes the value.
  EXPECT_EQ(a->WriteUInt("/x", 5), 5u);
  EXPECT_EQ(a->GetType(), tvUInt);
  EXPECT_EQ(a->GetCount(), 0);
}

TEST_F(ConfigTree, FindCreatesNothingCreateMakesEveryMissingKey) {
  EXPECT_EQ(root->FindKey("X/Y"), nullptr);
  EXPECT_EQ(root->GetCount(), 0);
  ZConfigItem* z = root->CreateKey("X/Y/Z");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->GetType(), tvNone);
  // Keys made on the way to the last one hold no value either.
  EXPECT_EQ(root->FindKey("X")->GetType(), tvNone);
  EXPECT_EQ(z->GetParent()->GetParent(), root->FindKey("X"));
  // Existing keys are found again, not duplicated.
  EXPECT_EQ(root->CreateKey("X/Y/Z"), z);
  // On an existing path OpenKey finds the key just as CreateKey does.
  EXPECT_EQ(root->OpenKey("X/Y"), z->GetParent());
  EXPECT_EQ(root->GetCount(), 1);
  EXPECT_EQ(root->FindKey("X/Y")->GetCount(), 1);
}

TEST_F(ConfigTree, ReadCreatesMissingKeysWithTheDefaultAndKeepsTheFirst) {
  EXPECT_EQ(root->ReadUInt("A\\B", 7), 7u);
  ZConfigItem* b = root->FindKey("A/B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetType(), tvUInt);
  // Only the last key of the path receives the default; A was made just to hold it.
  EXPECT_EQ(root->FindKey("A")->GetType(), tvNone);
  // The key now exists, so the 9 is ignored and the stored 7 wins.
  EXPECT_EQ(root->ReadUInt("A\\B", 9), 7u);
}

// Each typed read of a missing key stores its default under its own tag.
TEST_F(ConfigTree, TypedReadOfMissingKeyStoresDefaultWithItsTag) {
  struct Row {
    const char* name;
    std::function<double(ZConfigItem*, bool)> read;  // bool: first or second call
    // A double holds every value of this table exactly, including 4000000000 and 2 to the power
    // 40, so plain equality is enough.
    double expect;
    uint8_t type;
  };
  // Each reader is called twice with different defaults, and the first must come back both times.
  // Long shares the tag of Int, Bool is kept as UInt, and Int64 is kept as a binary block.
  const Row rows[] = {
      {"Int", [](ZConfigItem* k, bool f) { return k->ReadInt("K", f ? -5 : 1); }, -5, tvInt},
      {"Long", [](ZConfigItem* k, bool f) { return k->ReadLong("K", f ? -6 : 1); }, -6, tvInt},
      {"Bool", [](ZConfigItem* k, bool f) { return k->ReadBool("K", f); }, 1, tvUInt},
      {"Byte", [](ZConfigItem* k, bool f) { return k->ReadByte("K", f ? 200 : 1); }, 200, tvByte},
      {"Char", [](ZConfigItem* k, bool f) { return k->ReadChar("K", f ? -3 : 1); }, -3, tvChar},
      {"Word", [](ZConfigItem* k, bool f) { return k->ReadWord("K", f ? 65000 : 1); }, 65000, tvWord},
      {"UInt", [](ZConfigItem* k, bool f) { return k->ReadUInt("K", f ? 4000000000u : 1); }, 4000000000.0, tvUInt},
      {"Float", [](ZConfigItem* k, bool f) { return k->ReadFloat("K", f ? 0.25f : 1); }, 0.25, tvFloat},
      {"Double", [](ZConfigItem* k, bool f) { return k->ReadDouble("K", f ? 2.5 : 1); }, 2.5, tvDouble},
      {"Int64", [](ZConfigItem* k, bool f) { return double(k->ReadInt64("K", f ? int64_t(1) << 40 : 1)); },
       double(int64_t(1) << 40), tvBinary},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new tree per row, as the rows share the key name K.
    ZTreeConfigPtr t(CreateTreeConfig());
    ZConfigItem* r = t->GetRoot();
    EXPECT_EQ(row.read(r, true), row.expect);
    ASSERT_NE(r->FindKey("K"), nullptr);
    EXPECT_EQ(r->FindKey("K")->GetType(), row.type);
    EXPECT_EQ(row.read(r, false), row.expect);
    EXPECT_EQ(r->GetCount(), 1);
  }
  EXPECT_STREQ(root->ReadString("S", "dflt"), "dflt");
  EXPECT_EQ(root->FindKey("S")->GetType(), tvString);
  EXPECT_STREQ(root->ReadString("S", "other"), "dflt");
  // A null default is stored as empty text, so the caller still gets a valid string.
  EXPECT_STREQ(root->ReadString("N", nullptr), "");
  EXPECT_EQ(root->FindKey("N")->GetType(), tvString);
}

// A value of another family is converted for the read; the key keeps its value.
TEST_F(ConfigTree, ReadsConvertBetweenFamiliesWithoutChangingTheKey) {
  using Store = std::function<void(ZConfigItem*)>;
  using Read = std::function<double(ZConfigItem*)>;
  // Keeps only the pointer, which is enough for the literals passed here as they outlive the
  // lambda.
  auto str = [](const char* s) -> Store { return [s](ZConfigItem* k) { k->WriteString("K", s); }; };
  auto bin = [](std::vector<uint8_t> b) -> Store {
    // The bytes are captured by value, because the vector passed in is gone when the row is run.
    return [b](ZConfigItem* k) { k->WriteData("K", b.data(), uint32_t(b.size())); };
  };
  // No row expects 99, so a result of 99 would mean that the default was used in place of a
  // conversion.
  Read asUInt = [](ZConfigItem* k) { return k->ReadUInt("K", 99); };
  Read asInt = [](ZConfigItem* k) { return k->ReadInt("K", 99); };
  Read asByte = [](ZConfigItem* k) { return k->ReadByte("K", 99); };
  Read asChar = [](ZConfigItem* k) { return k->ReadChar("K", 99); };
  Read asWord = [](ZConfigItem* k) { return k->ReadWord("K", 99); };
  Read asFloat = [](ZConfigItem* k) { return k->ReadFloat("K", 99); };
  Read asDouble = [](ZConfigItem* k) { return k->ReadDouble("K", 99); };
  float half = 0.5f;
  uint8_t halfBytes[4];
  // Takes the float's bytes in the host's own order, so the binary row has a block that reads back
  // as 0.5.
  std::memcpy(halfBytes, &half, 4);

  struct Row {
    const char* name;
    Store store;
    Read read;
    double expect;
    uint8_t type;  // the key's tag after the read
  };
  // Narrowing keeps the low bits: 300 = 256 + 44 gives 44 as Byte, and 70000 - 65536 = 4464 as
  // Word. The text -5 becomes 4294967296 - 5 = 4294967291 as UInt, yet 0 as Int. A Char of -1
  // widens to 32 set bits, which is -1 as Int but 4294967295 as Double. Doubles lose their
  // fraction toward zero, and 1e30, beyond 32 bits, gives 0. A binary block must be long enough
  // for the type read: two bytes make a Word, but give 0 as UInt.
  const Row rows[] = {
      {"string 12 as UInt", str("12"), asUInt, 12, tvString},
      {"string 12 as Double", str("12"), asDouble, 12, tvString},
      {"string -5 as UInt (signed form)", str("-5"), asUInt, 4294967291.0, tvString},
      {"string -5 as Int (unsigned form)", str("-5"), asInt, 0, tvString},
      {"string 4294967295 as Int", str("4294967295"), asInt, -1, tvString},
      {"string 0x1F as UInt", str("0x1F"), asUInt, 31, tvString},
      {"string 300 as Byte wraps", str("300"), asByte, 44, tvString},
      {"string 70000 as Word wraps", str("70000"), asWord, 4464, tvString},
      {"string -1 as Char", str("-1"), asChar, -1, tvString},
      {"string 2.5 as Double", str("2.5"), asDouble, 2.5, tvString},
      {"string 1e3 as Float", str("1e3"), asFloat, 1000, tvString},
      {"string abc as Double", str("abc"), asDouble, 0, tvString},
      {"string abc as UInt", str("abc"), asUInt, 0, tvString},
      {"char -1 as Int", [](ZConfigItem* k) { k->WriteChar("K", -1); }, asInt, -1, tvChar},
      {"char -1 as Double", [](ZConfigItem* k) { k->WriteChar("K", -1); }, asDouble, 4294967295.0, tvChar},
      {"uint 300 as Char", [](ZConfigItem* k) { k->WriteUInt("K", 300); }, asChar, 44, tvUInt},
      {"uint 0x1234 as Byte", [](ZConfigItem* k) { k->WriteUInt("K", 0x1234); }, asByte, 0x34, tvUInt},
      {"int -2 as Word", [](ZConfigItem* k) { k->WriteInt("K", -2); }, asWord, 0xFFFE, tvInt},
      {"uint max as Int", [](ZConfigItem* k) { k->WriteUInt("K", 0xFFFFFFFF); }, asInt, -1, tvUInt},
      {"uint 5 as Double", [](ZConfigItem* k) { k->WriteUInt("K", 5); }, asDouble, 5, tvUInt},
      {"word as Float", [](ZConfigItem* k) { k->WriteWord("K", 7); }, asFloat, 7, tvWord},
      {"double 2.9 as UInt", [](ZConfigItem* k) { k->WriteDouble("K", 2.9); }, asUInt, 2, tvDouble},
      {"double -2.9 as Int", [](ZConfigItem* k) { k->WriteDouble("K", -2.9); }, asInt, -2, tvDouble},
      {"double 1e30 as UInt", [](ZConfigItem* k) { k->WriteDouble("K", 1e30); }, asUInt, 0, tvDouble},
      {"double 2.5 as Float", [](ZConfigItem* k) { k->WriteDouble("K", 2.5); }, asFloat, 2.5, tvDouble},
      {"float 0.1 as Double", [](ZConfigItem* k) { k->WriteFloat("K", 0.1f); }, asDouble, double(0.1f), tvFloat},
      {"binary 4 bytes as UInt", bin({1, 2, 3, 4}), asUInt, 0x04030201, tvBinary},
      {"binary 2 bytes as UInt", bin({1, 2}), asUInt, 0, tvBinary},
      {"binary 2 bytes as Word", bin({1, 2}), asWord, 0x0201, tvBinary},
      {"binary 1 byte as Char", bin({0xFE}), asChar, -2, tvBinary},
      {"binary single as Float", bin({halfBytes[0], halfBytes[1], halfBytes[2], halfBytes[3]}), asFloat, 0.5,
       tvBinary},
      {"binary 4 bytes as Double", bin({1, 2, 3, 4}), asDouble, 0, tvBinary},
      {"none as UInt", [](ZConfigItem* k) { k->CreateKey("K"); }, asUInt, 0, tvNone},
      {"none as Double", [](ZConfigItem* k) { k->CreateKey("K"); }, asDouble, 0, tvNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZTreeConfigPtr t(CreateTreeConfig());
    ZConfigItem* r = t->GetRoot();
    row.store(r);
    // The dump holds the value as well as the tag, so it catches a read that rewrites the key
    // under the same tag.
    std::string before = Dump(r);
    EXPECT_EQ(row.read(r), row.expect);
    EXPECT_EQ(r->FindKey("K")->GetType(), row.type);
    EXPECT_EQ(Dump(r), before);
  }
}

TEST_F(ConfigTree, ReadStringReplacesAnyOtherValueWithTheDefault) {
  root->WriteUInt("U", 5);
  // ReadString converts nothing: the 5 is lost and the key holds the default text from now on.
  EXPECT_STREQ(root->ReadString("U", "dflt"), "dflt");
  EXPECT_EQ(root->FindKey("U")->GetType(), tvString);
  EXPECT_EQ(root->ReadUInt("U", 1), 0u);  // "dflt" has no number

  const uint8_t raw[] = {'x', 'y'};
  // Even bytes that would make readable text are not taken as a string; the tag decides.
  root->WriteData("B", raw, 2);
  EXPECT_STREQ(root->ReadString("B", "text"), "text");
  EXPECT_EQ(root->FindKey("B")->GetType(), tvString);

  root->WriteString("S", "12");
  EXPECT_EQ(root->ReadUInt("S", 0), 12u);
  // The numeric read before left the text in place, so the string read finds a string and ignores
  // its default.
  EXPECT_STREQ(root->ReadString("S", "dflt"), "12");
}

TEST_F(ConfigTree, WritesStoreUnderTheirTagAndAnswerTheStoredValue) {
  EXPECT_EQ(root->WriteChar("C", -1), -1);
  EXPECT_EQ(root->ReadInt("C", 0), -1);  // sign-extended in memory
  EXPECT_EQ(root->FindKey("C")->GetType(), tvChar);

  EXPECT_TRUE(root->WriteBool("F", true));
  EXPECT_EQ(root->FindKey("F")->GetType(), tvUInt);
  EXPECT_EQ(root->ReadUInt("F", 9), 1u);
  // The low byte of 256 is 0, so a ReadBool that looked at one byte would answer false. The whole
  // value counts.
  root->WriteUInt("F", 256);
  EXPECT_TRUE(root->ReadBool("F", false));
  EXPECT_FALSE(root->WriteBool("F", false));
  EXPECT_FALSE(root->ReadBool("F", true));

  // From here one key passes through types of different size and family; each write must replace
  // the tag along with the value.
  EXPECT_FLOAT_EQ(root->WriteFloat("R", 0.1f), 0.1f);
  EXPECT_EQ(root->WriteWord("R", 65535), 65535);
  EXPECT_EQ(root->FindKey("R")->GetType(), tvWord);
  EXPECT_EQ(root->WriteLong("R", -7), -7);
  EXPECT_EQ(root->FindKey("R")->GetType(), tvInt);
  EXPECT_EQ(root->WriteDouble("R", 1e300), 1e300);
  // One byte written over an eight-byte double: the read below must give exactly 255, with nothing
  // left of 1e300.
  EXPECT_EQ(root->WriteByte("R", 255), 255);
  EXPECT_EQ(root->ReadDouble("R", 0), 255.0);

  // Null text is stored as an empty string, and the answer is that string, not null.
  const char* stored = root->WriteString("T", nullptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "");
  EXPECT_EQ(root->FindKey("T")->GetType(), tvString);
  EXPECT_STREQ(root->WriteString("T", "abc"), "abc");
  EXPECT_STREQ(root->ReadString("T", nullptr), "abc");
}

TEST_F(ConfigTree, BinaryValues) {
  const uint8_t five[] = {1, 2, 3, 4, 5};
  auto* stored = static_cast<const uint8_t*>(root->WriteData("D", five, 5));
  // The answer points at the tree's own copy, not at the caller's array.
  ASSERT_NE(stored, five);
  EXPECT_EQ(std::memcmp(stored, five, 5), 0);
  EXPECT_EQ(root->FindKey("D")->GetType(), tvBinary);

  // Copies the smaller of the block and the buffer.
  uint8_t out[8];
  // The filler shows that ReadData leaves the buffer alone past the end of the five-byte block.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(root->ReadData("D", out, nullptr, 8), out);
  const uint8_t expect[] = {1, 2, 3, 4, 5, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(out, expect, 8), 0);
  std::memset(out, 0, sizeof out);
  // Here the buffer is the shorter side: two bytes are copied and the third stays 0.
  root->ReadData("D", out, nullptr, 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);

  // A length of 0 leaves an existing value and creates nothing at the end of the path.
  EXPECT_EQ(root->WriteData("D", five, 0), five);
  // The block is still there: its first four bytes 01 02 03 04, low byte first, make 0x04030201.
  EXPECT_EQ(root->ReadUInt("D", 0), 0x04030201u);
  EXPECT_EQ(root->WriteData("A/B", five, 0), five);
  // The way to the last name is created before the length is looked at, so A appears without B.
  EXPECT_NE(root->FindKey("A"), nullptr);
  EXPECT_EQ(root->FindKey("A/B"), nullptr);

  // A missing key read with a default gets the default's bytes.
  const uint8_t dflt[] = {9, 8, 7};
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(root->ReadData("N", out, dflt, 3), out);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(root->FindKey("N")->GetType(), tvBinary);
  // ... but a length of 0 leaves no key and answers the default uncopied.
  std::memset(out, 0, sizeof out);
  // The answer is the default's own pointer and the buffer is not written, so a caller must use
  // the returned pointer and not assume its buffer was filled.
  EXPECT_EQ(root->ReadData("Z", out, dflt, 0), dflt);
  EXPECT_EQ(root->FindKey("Z"), nullptr);
  EXPECT_EQ(out[0], 0);

  // Another type becomes binary holding the default.
  root->WriteUInt("U", 77);
  // The 77 is not turned into bytes. It is replaced, and the buffer receives the default 9, 8, 7.
  root->ReadData("U", out, dflt, 3);
  EXPECT_EQ(root->FindKey("U")->GetType(), tvBinary);
  EXPECT_EQ(out[2], 7);
}

TEST_F(ConfigTree, Int64IsAnEightByteBinaryBlock) {
  // Eight different bytes, so a swapped or missing one would show.
  const int64_t big = 0x0102030405060708;
  EXPECT_EQ(root->WriteInt64("Q", big), big);
  EXPECT_EQ(root->FindKey("Q")->GetType(), tvBinary);
  EXPECT_EQ(root->ReadInt64("Q", 0), big);
  EXPECT_EQ(root->ReadUInt("Q", 0), 0x05060708u);  // low word first
  EXPECT_EQ(root->WriteInt64("Q", -1), -1);

  // A shorter block replaces only the low bytes of the default.
  const uint8_t four[] = {0x11, 0x22, 0x33, 0x44};
  root->WriteData("S", four, 4);
  // The four bytes 11 22 33 44 become the low word 0x44332211, and the high word 0x77665544 stays
  // from the default.
  EXPECT_EQ(root->ReadInt64("S", int64_t(0x7766554400000000)), int64_t(0x7766554444332211));
}

TEST_F(ConfigTree, NamesAreCaseSensitive) {
  root->WriteUInt("Item1", 1);
  root->WriteUInt("item1", 2);
  // Two keys, not one written twice.
  EXPECT_EQ(root->GetCount(), 2);
  EXPECT_EQ(root->ReadUInt("Item1", 0), 1u);
  EXPECT_EQ(root->ReadUInt("item1", 0), 2u);
}

TEST_F(ConfigTree, NavigationAndDeletion) {
  ZConfigItem* a = root->CreateKey("A");
  ZConfigItem* b = root->CreateKey("B");
  ZConfigItem* c = root->CreateKey("C");
  // Puts a string, and with it a pool block, two levels below B for the deletion check further
  // down.
  b->WriteString("X/Y", "deep");
  // The root answers index 0 although it has no parent and so no place in a list.
  EXPECT_EQ(root->GetIndex(), 0);
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(c->GetIndex(), 2);
  EXPECT_EQ(c->GetParent(), root);
  EXPECT_EQ(root->GetChild(1), b);
  // An index outside the list, below or above, answers null.
  EXPECT_EQ(root->GetChild(-1), nullptr);
  EXPECT_EQ(root->GetChild(3), nullptr);
  EXPECT_STREQ(root->GetName(), "");

  root->DeleteKey(nullptr);  // the root itself: refused
  root->DeleteKey(root);
  EXPECT_EQ(root->GetCount(), 3);

  root->DeleteKey(b);  // with its subtree
  EXPECT_EQ(root->GetCount(), 2);
  EXPECT_EQ(root->FindKey("B"), nullptr);
  // Later siblings move up, so an index kept across a deletion goes stale while the pointer to the
  // key stays good.
  EXPECT_EQ(c->GetIndex(), 1);
  // The string below B held the only block, so 0 shows that the subtree's values were freed along
  // with its keys.
  EXPECT_EQ(BlockCount(), 0u);

  // Null means the key itself, so a must not be used after this call.
  a->DeleteKey(nullptr);  // a key deletes itself
  EXPECT_EQ(root->GetCount(), 1);
  EXPECT_EQ(root->GetChild(0), c);

  ZTreeConfigPtr other(CreateTreeConfig());
  ZConfigItem* foreign = other->GetRoot()->CreateKey("F");
  root->DeleteKey(foreign);  // a key of another tree: refused
  EXPECT_EQ(other->GetRoot()->GetCount(), 1);

  c->WriteUInt("1", 1);
  c->WriteUInt("2", 2);
  // Empties the key but leaves the key in its parent.
  c->DeleteChildren();
  EXPECT_EQ(c->GetCount(), 0);
  EXPECT_EQ(root->GetCount(), 1);
}

// A long list is looked up through an index; it must answer what a search in
// order would: the first child of a name, and nothing for a key that went.
TEST_F(ConfigTree, ManyChildrenAreFoundAsASearchInOrderWould) {
  ByteBuilder file;
  // Built as bytes because a write by path finds an existing name again; here duplicates can come
  // only from a loaded file. The 203 are 200 numbered keys and the three added after the loop,
  // each with tag 6, a four-byte value and an empty list.
  file.Header().List(1).Name("L").U8(0).List(203);
  for (int i = 0; i < 200; ++i) file.Name(("K" + std::to_string(i)).c_str()).U8(6).U32(uint32_t(i)).List(0);
  // Two more of K7 and K150 at the end: a lookup finds the first.
  file.Name("K7").U8(6).U32(1000).List(0).Name("K150").U8(6).U32(1001).List(0).Name("k7").U8(6).U32(1002).List(0);
  Bytes bytes = file.Build();
  ASSERT_TRUE(tree->LoadBytes(bytes.data(), bytes.size()));
  ZConfigItem* list = root->FindKey("L");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 203);
  EXPECT_EQ(list->ReadUInt("K7", 99), 7u);
  EXPECT_EQ(list->ReadUInt("K150", 99), 150u);
  // Differs from K7 only in case and has to be found as a key of its own.
  EXPECT_EQ(list->ReadUInt("k7", 99), 1002u);
  EXPECT_EQ(list->ReadUInt("K199", 99), 199u);
  EXPECT_EQ(list->FindKey("K200"), nullptr);
  // Many names here begin with K1, such as K10 and K100, so the whole name must match.
  EXPECT_EQ(list->FindKey("K1"), list->GetChild(1));

  // Deleting the first K7 uncovers the second; a new key is found at once.
  list->DeleteKey(list->FindKey("K7"));
  // Once the first K7 is gone, the lookup must fall through to the duplicate near the end, which
  // holds 1000.
  EXPECT_EQ(list->ReadUInt("K7", 99), 1000u);
  list->DeleteKey(list->FindKey("K7"));
  EXPECT_EQ(list->FindKey("K7"), nullptr);
  list->WriteUInt("K7", 77);
  // 203 less two deleted and one added. The new key goes to the end, at index 201.
  EXPECT_EQ(list->GetCount(), 202);
  EXPECT_EQ(list->ReadUInt("K7", 99), 77u);
  EXPECT_EQ(list->GetChild(201), list->FindKey("K7"));

  list->DeleteChildren();
  // A lookup must not answer from an index built for the children just deleted.
  EXPECT_EQ(list->FindKey("K8"), nullptr);
  // Fills the emptied list again, so later lookups have to work on the new children.
  for (int i = 0; i < 40; ++i) list->WriteUInt(("N" + std::to_string(i)).c_str(), uint32_t(i));
  EXPECT_EQ(list->ReadUInt("N33", 99), 33u);
  EXPECT_EQ(list->GetCount(), 40);
}

// Leaving the data family frees the pool block; staying in it reuses it.
TEST_F(ConfigTree, PoolBlocksFollowTheValues) {
  root->WriteString("K", "text");
  EXPECT_EQ(BlockCount(), 1u);
  root->WriteUInt("K", 3);
  // A number needs no pool block, so the text's block is given back at once.
  EXPECT_EQ(BlockCount(), 0u);
  const uint8_t raw[] = {1, 2, 3};
  root->WriteData("K", raw, 3);
  root->WriteString("K", "now a text");
  // From bytes to a longer text the key still owns a single block.
  EXPECT_EQ(BlockCount(), 1u);
  EXPECT_STREQ(root->ReadString("K", nullptr), "now a text");
  for (int i = 0; i < 50; ++i) root->WriteString(("L/" + std::to_string(i)).c_str(), "v");
  // The 50 strings below L and the one in K. L itself has no value and takes no block.
  EXPECT_EQ(BlockCount(), 51u);
  root->FindKey("L")->DeleteChildren();
  EXPECT_EQ(BlockCount(), 1u);
  root->DeleteChildren();
  EXPECT_EQ(BlockCount(), 0u);
}

// Far deeper than any stack could recurse: built, saved, loaded, destroyed.
TEST_F(ConfigTree, DeepTreesNeedNoRecursion) {
  constexpr int kDepth = 200000;
  ZConfigItem* key = root;
  // Each pass goes one level down from the key just made, which avoids a path text of 200000
  // names.
  for (int i = 0; i < kDepth; ++i) key = key->CreateKey("d");
  key->WriteUInt("leaf", 42);
  Bytes saved = SaveToBytes(tree.get());
  ASSERT_FALSE(saved.empty());

  ZTreeConfigPtr copy(CreateTreeConfig());
  ASSERT_TRUE(copy->LoadBytes(saved.data(), saved.size()));
  int depth = 0;
  // Walks down by a loop for the same reason. The name check stops at the last d, whose only child
  // is leaf; without it the count would come out one too high.
  for (ZConfigItem* k = copy->GetRoot(); k->GetCount() == 1 && std::strcmp(k->GetChild(0)->GetName(), "d") == 0;
       k = k->GetChild(0))
    ++depth;
  EXPECT_EQ(depth, kDepth);
  // Takes down the whole chain from the top; the loaded copy goes the same depth in its destructor
  // when the test ends.
  root->DeleteChildren();
  EXPECT_EQ(root->GetCount(), 0);
}

}  // namespace
