// The byte layout of the configuration file, read and written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "CfgTestUtil.h"
#include "ZConfig.h"

namespace {

// The file header: list tag, signature length 8, "RTSm0001".
#define HEADER 0x54, 0x72, 0x65, 0x45, 0x08, 0x00, 0x00, 0x00, 'R', 'T', 'S', 'm', '0', '0', '0', '1'
// An empty node list.
#define EMPTY_LIST 0x54, 0x72, 0x65, 0x45, 0x00, 0x00, 0x00, 0x00

class CfgFormat : public ::testing::Test {
 protected:
  ZTreeConfigPtr tree{CreateTreeConfig()};
  ZConfigItem* root = tree->GetRoot();

  // A tree with content, to tell "unchanged" from "emptied".
  void Populate() {
    root->WriteUInt("Keep", 1);
    root->WriteString("Keep/Text", "kept");
  }
};

TEST_F(CfgFormat, SavedBytesFollowTheLayout) {
  struct Row {
    const char* name;
    std::function<void(ZConfigItem*)> build;
    Bytes expect;
  };
  const Row rows[] = {
      {"empty tree", [](ZConfigItem*) {}, {HEADER, EMPTY_LIST}},
      {"tvUInt A = 5",
       [](ZConfigItem* r) { r->WriteUInt("A", 5); },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  // root list of one
        0x01, 0x00, 'A', 0x06, 0x05, 0x00, 0x00, 0x00, EMPTY_LIST}},
      {"string ab with its zero",
       [](ZConfigItem* r) { r->WriteString("S", "ab"); },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  //
        0x01, 0x00, 'S', 0x0A, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 0x00, EMPTY_LIST}},
      {"null string is one zero byte",
       [](ZConfigItem* r) { r->WriteString("T", nullptr); },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  //
        0x01, 0x00, 'T', 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, EMPTY_LIST}},
      {"tvChar -1",
       [](ZConfigItem* r) { r->WriteChar("C", -1); },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  //
        0x01, 0x00, 'C', 0x02, 0xFF, EMPTY_LIST}},
      {"tvFloat 0.5 as a single",
       [](ZConfigItem* r) { r->WriteFloat("F", 0.5f); },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  //
        0x01, 0x00, 'F', 0x07, 0x00, 0x00, 0x00, 0x3F, EMPTY_LIST}},
      {"tvDouble, tvWord, tvByte, tvInt, tvBinary, tvNone",
       [](ZConfigItem* r) {
         r->WriteDouble("D", -2.0);
         r->WriteWord("W", 0x1234);
         r->WriteByte("B", 0xAB);
         r->WriteInt("I", -2);
         const uint8_t raw[] = {0xDE, 0xAD};
         r->WriteData("X", raw, 2);
         r->CreateKey("N");
       },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x06, 0x00, 0x00, 0x00,                      //
        0x01, 0x00, 'D', 0x08, 0, 0, 0, 0, 0, 0, 0x00, 0xC0, EMPTY_LIST,               //
        0x01, 0x00, 'W', 0x03, 0x34, 0x12, EMPTY_LIST,                                  //
        0x01, 0x00, 'B', 0x01, 0xAB, EMPTY_LIST,                                        //
        0x01, 0x00, 'I', 0x05, 0xFE, 0xFF, 0xFF, 0xFF, EMPTY_LIST,                      //
        0x01, 0x00, 'X', 0x09, 0x02, 0x00, 0x00, 0x00, 0xDE, 0xAD, EMPTY_LIST,          //
        0x01, 0x00, 'N', 0x00, EMPTY_LIST}},
      {"nesting: IDE / SortMode, MainWindow / X",
       [](ZConfigItem* r) {
         r->WriteUInt("IDE/SortMode", 2);
         r->WriteUInt("IDE/MainWindow/X", 10);
       },
       {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,  // root: IDE
        0x03, 0x00, 'I', 'D', 'E', 0x00,                          // no value
        0x54, 0x72, 0x65, 0x45, 0x02, 0x00, 0x00, 0x00,           // IDE: two children
        0x08, 0x00, 'S', 'o', 'r', 't', 'M', 'o', 'd', 'e', 0x06, 0x02, 0x00, 0x00, 0x00, EMPTY_LIST,
        0x0A, 0x00, 'M', 'a', 'i', 'n', 'W', 'i', 'n', 'd', 'o', 'w', 0x00,  //
        0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00,                      // MainWindow: X
        0x01, 0x00, 'X', 0x06, 0x0A, 0x00, 0x00, 0x00, EMPTY_LIST}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZTreeConfigPtr t(CreateTreeConfig());
    row.build(t->GetRoot());
    EXPECT_EQ(SaveToBytes(t.get()), row.expect);
    // And the same bytes read back give the same tree.
    ZTreeConfigPtr back(CreateTreeConfig());
    ASSERT_TRUE(back->LoadBytes(row.expect.data(), row.expect.size()));
    EXPECT_EQ(Dump(back->GetRoot()), Dump(t->GetRoot()));
    EXPECT_EQ(SaveToBytes(back.get()), row.expect);
  }
  EXPECT_EQ(Bytes({HEADER, EMPTY_LIST}).size(), 24u);
}

TEST_F(CfgFormat, CharIsNotSignExtendedOnReading) {
  const Bytes file = {HEADER, 0x54, 0x72, 0x65, 0x45, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'C', 0x02, 0xFF, EMPTY_LIST};
  ASSERT_TRUE(tree->LoadBytes(file.data(), file.size()));
  EXPECT_EQ(root->FindKey("C")->GetType(), tvChar);
  EXPECT_EQ(root->ReadInt("C", 0), 255);
  EXPECT_EQ(root->ReadChar("C", 0), -1);
}

TEST_F(CfgFormat, FloatSurvivesSaveAndLoad) {
  root->WriteFloat("F", 0.5f);
  Bytes saved = SaveToBytes(tree.get());
  ZTreeConfigPtr back(CreateTreeConfig());
  ASSERT_TRUE(back->LoadBytes(saved.data(), saved.size()));
  EXPECT_EQ(back->GetRoot()->FindKey("F")->GetType(), tvFloat);
  EXPECT_EQ(back->GetRoot()->ReadFloat("F", 0), 0.5f);
}

// What only a file can hold: tvShort, duplicate names, unterminated and empty blocks.
TEST_F(CfgFormat, LoadKeepsWhatTheFileSays) {
  const Bytes file = {HEADER, 0x54, 0x72, 0x65, 0x45, 0x05, 0x00, 0x00, 0x00,    //
                      0x01, 0x00, 'S', 0x04, 0x34, 0x12, EMPTY_LIST,             // tvShort
                      0x01, 0x00, 'D', 0x06, 0x01, 0x00, 0x00, 0x00, EMPTY_LIST,  // D = 1
                      0x01, 0x00, 'D', 0x06, 0x02, 0x00, 0x00, 0x00, EMPTY_LIST,  // D = 2
                      0x01, 0x00, 'U', 0x0A, 0x02, 0x00, 0x00, 0x00, 'a', 'b', EMPTY_LIST,
                      0x01, 0x00, 'E', 0x0A, 0x00, 0x00, 0x00, 0x00, EMPTY_LIST};
  ASSERT_TRUE(tree->LoadBytes(file.data(), file.size()));
  EXPECT_EQ(root->GetCount(), 5);
  EXPECT_EQ(root->FindKey("S")->GetType(), tvShort);
  EXPECT_EQ(root->ReadWord("S", 0), 0x1234);
  EXPECT_EQ(root->ReadUInt("D", 0), 1u);  // the first of the two
  EXPECT_EQ(root->GetChild(2)->ReadUInt("", 0), 2u);
  EXPECT_STREQ(root->ReadString("U", "x"), "ab");  // zero added after the block
  EXPECT_STREQ(root->ReadString("E", "x"), "");
  // Saved again exactly as read.
  EXPECT_EQ(SaveToBytes(tree.get()), file);
}

TEST_F(CfgFormat, BadHeaderLeavesTheTreeUnchanged) {
  const Bytes good = {HEADER, EMPTY_LIST};
  struct Row {
    const char* name;
    Bytes file;
  };
  std::vector<Row> rows = {
      {"no bytes", {}},
      {"wrong list tag", {0x54, 0x72, 0x65, 0x46, 0x08, 0, 0, 0, 'R', 'T', 'S', 'm', '0', '0', '0', '1', EMPTY_LIST}},
      {"signature RTSm0002", {0x54, 0x72, 0x65, 0x45, 0x08, 0, 0, 0, 'R', 'T', 'S', 'm', '0', '0', '0', '2', EMPTY_LIST}},
      {"signature in lower case",
       {0x54, 0x72, 0x65, 0x45, 0x08, 0, 0, 0, 'r', 't', 's', 'm', '0', '0', '0', '1', EMPTY_LIST}},
      {"signature too short", {0x54, 0x72, 0x65, 0x45, 0x07, 0, 0, 0, 'R', 'T', 'S', 'm', '0', '0', '0', EMPTY_LIST}},
      {"signature length beyond the file", {0x54, 0x72, 0x65, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 'R', 'T', 'S', 'm'}},
  };
  for (size_t cut : {1, 3, 4, 7, 8, 15}) {
    rows.push_back({"header cut", Bytes(good.begin(), good.begin() + long(cut))});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " / " + std::to_string(row.file.size()) + " bytes");
    ZTreeConfigPtr t(CreateTreeConfig());
    t->GetRoot()->WriteUInt("Keep", 1);
    std::string before = Dump(t->GetRoot());
    EXPECT_FALSE(t->LoadBytes(row.file.data(), row.file.size()));
    EXPECT_EQ(Dump(t->GetRoot()), before);
  }
}

// A node list with one child "A" (tvUInt 5) and an empty list below it, plus
// one more announced node whose bytes the rows below supply.
Bytes TwoNodeFile(const Bytes& second) {
  return ByteBuilder()
      .Header()
      .List(2)
      .Name("A")
      .U8(tvUInt)
      .U32(5)
      .List(0)
      .Append(second)
      .Build();
}

TEST_F(CfgFormat, DamagedBodyEmptiesTheTree) {
  struct Row {
    const char* name;
    Bytes file;
  };
  const Bytes wellFormedB = ByteBuilder().Name("B").U8(tvString).U32(3).Text("xy").U8(0).List(0).Build();
  std::vector<Row> rows = {
      {"no root list", ByteBuilder().Header().Build()},
      {"wrong root list tag", ByteBuilder().Header().U32(0x45657255).U32(0).Build()},
      {"root count cut", ByteBuilder().Header().U32(0x45657254).U16(1).Build()},
      {"wrong child list tag", TwoNodeFile(ByteBuilder().Name("B").U8(tvNone).U32(0x12345678).U32(0).Build())},
      {"child list missing", TwoNodeFile(ByteBuilder().Name("B").U8(tvNone).Build())},
      {"unknown tag 11", TwoNodeFile(ByteBuilder().Name("B").U8(11).List(0).Build())},
      {"unknown tag 255", TwoNodeFile(ByteBuilder().Name("B").U8(255).List(0).Build())},
      {"tag missing", TwoNodeFile(ByteBuilder().Name("B").Build())},
      {"name length cut", TwoNodeFile(ByteBuilder().U8(1).Build())},
      {"name cut", TwoNodeFile(ByteBuilder().U16(4).Text("BB").Build())},
  };
  // Cut inside each value width, and inside a block.
  for (uint8_t tag : {tvByte, tvWord, tvShort, tvInt, tvUInt, tvFloat, tvDouble}) {
    Bytes b = ByteBuilder().Name("B").U8(tag).Build();
    for (int i = 0; i + 1 < TypeWidth(tag); ++i) b.push_back(0x11);
    rows.push_back({"short value", TwoNodeFile(b)});
  }
  rows.push_back({"block length cut", TwoNodeFile(ByteBuilder().Name("B").U8(tvBinary).U16(2).Build())});
  rows.push_back({"short block", TwoNodeFile(ByteBuilder().Name("B").U8(tvString).U32(10).Text("abc").Build())});
  for (size_t cut = 1; cut < wellFormedB.size(); ++cut) {
    rows.push_back({"B cut inside", TwoNodeFile(Bytes(wellFormedB.begin(), wellFormedB.begin() + long(cut)))});
  }
  // The well-formed B itself loads: the rows differ from it only by the damage.
  ZTreeConfigPtr check(CreateTreeConfig());
  Bytes good = TwoNodeFile(wellFormedB);
  ASSERT_TRUE(check->LoadBytes(good.data(), good.size()));
  ASSERT_STREQ(check->GetRoot()->ReadString("B", ""), "xy");

  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " / " + std::to_string(row.file.size()) + " bytes");
    ZTreeConfigPtr t(CreateTreeConfig());
    t->GetRoot()->WriteUInt("Keep", 1);
    EXPECT_FALSE(t->LoadBytes(row.file.data(), row.file.size()));
    EXPECT_EQ(t->GetRoot()->GetCount(), 0);
  }
}

TEST_F(CfgFormat, CutAtANodeBoundaryKeepsTheKeysBeforeIt) {
  Populate();
  // Root announces three, IDE announces three; the file ends after IDE's first.
  Bytes file = ByteBuilder()
                   .Header()
                   .List(3)
                   .Name("A")
                   .U8(tvUInt)
                   .U32(1)
                   .List(0)
                   .Name("IDE")
                   .U8(tvNone)
                   .List(3)
                   .Name("X")
                   .U8(tvUInt)
                   .U32(10)
                   .List(0)
                   .Build();
  ASSERT_TRUE(tree->LoadBytes(file.data(), file.size()));
  EXPECT_EQ(Dump(root), "A :6 =1\nIDE :0\n  X :6 =10\n");
  EXPECT_TRUE(tree->LoadedCut()) << "the caller learns that keys are missing";

  // Ending right after the header's root list count: a tree with nothing.
  Bytes bare = ByteBuilder().Header().List(5).Build();
  Populate();
  EXPECT_TRUE(tree->LoadBytes(bare.data(), bare.size()));
  EXPECT_EQ(root->GetCount(), 0);
  EXPECT_TRUE(tree->LoadedCut());
}

// Only a list that ends before the nodes it announced is a cut: whole files,
// trailing bytes and damaged bodies are not, and a later whole load clears it.
TEST_F(CfgFormat, LoadedCutTellsACutFromAWholeFile) {
  struct Row {
    const char* name;
    Bytes file;
    bool loads, cut;
  } rows[] = {
      {"whole", SaveToBytes(tree.get()), true, false},
      {"whole with keys", ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(1).Name("B").U8(tvNone).List(0).Build(),
       true, false},
      {"trailing bytes", ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(0).Text("junk").Build(), true, false},
      {"child list cut", ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(2).Name("B").U8(tvNone).List(0).Build(),
       true, true},
      {"root list cut", ByteBuilder().Header().List(2).Name("A").U8(tvNone).List(0).Build(), true, true},
      {"damaged", ByteBuilder().Header().List(1).Name("A").U8(tvUInt).U16(1).Build(), false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes cut = ByteBuilder().Header().List(2).Build();
    ASSERT_TRUE(tree->LoadBytes(cut.data(), cut.size()));
    ASSERT_TRUE(tree->LoadedCut());
    EXPECT_EQ(tree->LoadBytes(row.file.data(), row.file.size()), row.loads);
    EXPECT_EQ(tree->LoadedCut(), row.cut);
  }
}

TEST_F(CfgFormat, BytesAfterTheRootListAreIgnored) {
  Bytes file = ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(0).Text("trailing junk").Build();
  ASSERT_TRUE(tree->LoadBytes(file.data(), file.size()));
  EXPECT_EQ(Dump(root), "A :0\n");
}

// Lengths and counts far beyond what the file holds end in a failed load, not
// in a huge allocation (that part is checked by the allocation tests).
TEST_F(CfgFormat, HostileLengthsFailTheLoad) {
  struct Row {
    const char* name;
    Bytes file;
  };
  const Row rows[] = {
      {"name length 65535", ByteBuilder().Header().List(1).U16(65535).Text("short name").Build()},
      {"block length 4 GiB", ByteBuilder().Header().List(1).Name("B").U8(tvBinary).U32(0xFFFFFFFF).Text("abc").Build()},
      {"string length 4 GiB - 1",
       ByteBuilder().Header().List(1).Name("S").U8(tvString).U32(0xFFFFFFFE).Text("abc").Build()},
      {"2^32 - 1 children, then damage",
       ByteBuilder().Header().List(0xFFFFFFFF).Name("A").U8(tvNone).List(0).Name("B").U8(77).Build()},
      {"2^32 - 1 grandchildren, then damage",
       ByteBuilder().Header().List(1).Name("A").U8(tvNone).List(0xFFFFFFFF).Name("B").U8(tvUInt).U16(1).Build()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Populate();
    EXPECT_FALSE(tree->LoadBytes(row.file.data(), row.file.size()));
    EXPECT_EQ(root->GetCount(), 0);
  }
}

// The count is only an upper bound: a file that ends cleanly at a node
// boundary loads what it holds, whatever the count announced.
TEST_F(CfgFormat, HugeCountWithCleanEndLoadsTheNodesPresent) {
  Bytes file = ByteBuilder().Header().List(0xFFFFFFFF).Name("A").U8(tvUInt).U32(1).List(0).Build();
  ASSERT_TRUE(tree->LoadBytes(file.data(), file.size()));
  EXPECT_EQ(Dump(root), "A :6 =1\n");
}

Bytes DeepFile(int depth, bool damaged) {
  ByteBuilder b;
  b.Header().List(1);
  for (int i = 0; i < depth; ++i) b.Name("n").U8(tvNone).List(i + 1 < depth ? 1 : 0);
  if (damaged) {
    // One more announced child below the deepest key, cut inside its value.
    Bytes bytes = b.Build();
    bytes[bytes.size() - 4] = 1;
    ByteBuilder tail;
    tail.Append(bytes).Name("v").U8(tvUInt).U16(7);
    return tail.Build();
  }
  return b.Build();
}

// Nesting is bounded by the file only: a deep legitimate file loads, a deep
// damaged one empties the tree, neither takes stack per level.
TEST_F(CfgFormat, DeepNesting) {
  constexpr int kDepth = 100000;
  Bytes good = DeepFile(kDepth, false);
  ASSERT_TRUE(tree->LoadBytes(good.data(), good.size()));
  int depth = 0;
  for (ZConfigItem* k = root; k->GetCount() == 1; k = k->GetChild(0)) ++depth;
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(SaveToBytes(tree.get()), good);

  Bytes bad = DeepFile(kDepth, true);
  EXPECT_FALSE(tree->LoadBytes(bad.data(), bad.size()));
  EXPECT_EQ(root->GetCount(), 0);
}

TEST_F(CfgFormat, RoundTripOfEveryType) {
  root->WriteUInt("IDE/SortMode", 3);
  root->WriteBool("IDE/Autosave", true);
  root->WriteString("IDE/LastUsedPath", "/var/log/squid/access.log");
  root->WriteUInt("IDE/MainWindow/X", uint32_t(-8));
  root->WriteString("IDE/Aliases/Item0/Address", "10.0.0.1");
  root->WriteString("IDE/Aliases/Item0/Name", "gateway");
  root->WriteInt("T/Int", -123456);
  root->WriteByte("T/Byte", 7);
  root->WriteChar("T/Char", 100);
  root->WriteWord("T/Word", 65535);
  root->WriteFloat("T/Float", 1.25f);
  root->WriteDouble("T/Double", 3.141592653589793);
  root->WriteInt64("T/Int64", -5);
  root->WriteString("T/Empty", "");
  root->CreateKey("T/None");
  Bytes first = SaveToBytes(tree.get());
  ZTreeConfigPtr back(CreateTreeConfig());
  ASSERT_TRUE(back->LoadBytes(first.data(), first.size()));
  EXPECT_EQ(Dump(back->GetRoot()), Dump(root));
  EXPECT_EQ(SaveToBytes(back.get()), first);
  EXPECT_EQ(int32_t(back->GetRoot()->ReadUInt("IDE/MainWindow/X", 0)), -8);
  EXPECT_EQ(back->GetRoot()->ReadInt64("T/Int64", 0), -5);
}

}  // namespace
