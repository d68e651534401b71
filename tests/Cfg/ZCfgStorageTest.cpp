/*
 * Checks a storage that ties a configuration tree to a file, and the links that read and write
 * below a key path of that tree. The fixture gives each test its own folder and makes it the app
 * folder, where relative file names resolve. Handlers append to one shared event list, so a test
 * can compare both the number and the order of calls: the storage's own handler first, then the
 * links in the order they were attached. Handlers run before the tree is written on a save, and
 * after a successful read on a load. A link whose storage is gone keeps working on defaults alone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppFiles.h"
#include "CfgTestUtil.h"
#include "ZCfgStorage.h"

namespace {

class CfgStorage : public ::testing::Test {
 protected:
  // The folder is made with the fixture, before SetUp, and removed after TearDown, so the override
  // does not outlive it.
  void SetUp() override { platform::SetAppFolderOverride(dir.Path()); }
  void TearDown() override { platform::SetAppFolderOverride(""); }

  // A file holding IDE/SortMode = value.
  std::string MakeFile(const char* name, uint32_t value) {
    // Written through a separate tree, so a storage under test can meet the value only by loading
    // the file.
    ZTreeConfigPtr t(CreateTreeConfig());
    t->GetRoot()->WriteUInt("IDE/SortMode", value);
    std::string p = dir.File(name);
    EXPECT_TRUE(t->Save(p.c_str()));
    return p;
  }

  TempDir dir;
  std::vector<std::string> events;
};

TEST_F(CfgStorage, Defaults) {
  ZCfgStorage storage;
  EXPECT_TRUE(storage.AutoSave());
  EXPECT_TRUE(storage.AutoLoad());
  EXPECT_STREQ(storage.FileName(), "");
  ASSERT_NE(storage.Root(), nullptr);
  // Root answers the tree's own root, so changes made through either are the same changes.
  EXPECT_EQ(storage.Root(), storage.Tree()->GetRoot());
  EXPECT_EQ(storage.Root()->GetCount(), 0);
}

TEST_F(CfgStorage, FileNameResolution) {
  ZCfgStorage storage;
  // With auto load off, setting a name touches no file, so neither path below has to exist.
  storage.SetAutoLoad(false);
  storage.SetFileName("qrlog.zcfg");
  EXPECT_STREQ(storage.FileName(), "qrlog.zcfg");
  // A relative name is placed in the app folder, an absolute one is kept as it is, and an empty
  // one stays empty instead of naming the folder.
  EXPECT_EQ(std::string(storage.FullPath()), dir.Path() + "/qrlog.zcfg");
  storage.SetFileName("/etc/other.zcfg");
  EXPECT_STREQ(storage.FullPath(), "/etc/other.zcfg");
  storage.SetFileName("");
  EXPECT_STREQ(storage.FullPath(), "");
}

TEST_F(CfgStorage, AutoLoadOnANewFileNameOnly) {
  std::string path = MakeFile("a.zcfg", 5);
  ZCfgStorage storage;
  int loads = 0;
  // Attached before the name is set: SetFileName loads before it returns, and a handler added
  // later would miss that call.
  storage.SetOnLoad([&](ZCustomCfgStorage* sender) {
    EXPECT_EQ(sender, &storage);
    ++loads;
  });
  storage.SetFileName(path.c_str());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(storage.Root()->ReadUInt("IDE/SortMode", 0), 5u);

  // Makes a reload visible, since it would bring back the 5 from the file.
  storage.Root()->WriteUInt("IDE/SortMode", 9);
  storage.SetFileName(path.c_str());  // the same name: no reload
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(storage.Root()->ReadUInt("IDE/SortMode", 0), 9u);

  // With auto load off, the name alone leaves the tree empty until Load is called.
  ZCfgStorage manual;
  manual.SetAutoLoad(false);
  manual.SetFileName(path.c_str());
  EXPECT_EQ(manual.Root()->GetCount(), 0);
  EXPECT_TRUE(manual.Load());
  EXPECT_EQ(manual.Root()->ReadUInt("IDE/SortMode", 0), 5u);
}

TEST_F(CfgStorage, NoFileNameNoLoadNoSaveNoEvents) {
  ZCfgStorage storage;
  storage.SetOnLoad([&](ZCustomCfgStorage*) { events.push_back("load"); });
  storage.SetOnSave([&](ZCustomCfgStorage*) { events.push_back("save"); });
  ZStorageLink link;
  link.SetStorage(&storage);
  link.SetOnSave([&](ZCustomCfgStorage*) { events.push_back("link save"); });
  // Without a name both calls fail before a handler runs, whether it belongs to the storage or to
  // a link.
  EXPECT_FALSE(storage.Save());
  EXPECT_FALSE(storage.Load());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(dir.Entries().empty());
}

TEST_F(CfgStorage, EventOrderAndSaveContent) {
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName("qrlog.zcfg");
  std::string path = storage.FullPath();
  storage.SetOnSave([&](ZCustomCfgStorage*) {
    events.push_back("storage save");
    EXPECT_FALSE(FileExists(path));  // fired before the tree is written
  });
  storage.SetOnLoad([&](ZCustomCfgStorage*) { events.push_back("storage load"); });
  ZStorageLink first, second;
  first.SetKeyPath("IDE");
  second.SetKeyPath("Other/Deep");
  // Attached in reverse of their declaration, so the expected order can only come from the order
  // of attachment.
  second.SetStorage(&storage);
  first.SetStorage(&storage);
  for (ZStorageLink* link : {&first, &second}) {
    std::string name = link == &first ? "first" : "second";
    // name and link are captured by value, because both are locals of a loop pass that has ended
    // when the handler runs.
    link->SetOnSave([&, name, link](ZCustomCfgStorage* sender) {
      EXPECT_EQ(sender, &storage);
      events.push_back(name + " save");
      link->WriteUInt("Saved", 1);  // lands in this save
    });
    link->SetOnLoad([&, name](ZCustomCfgStorage*) { events.push_back(name + " load"); });
  }

  ASSERT_TRUE(storage.Save());
  EXPECT_EQ(events, (std::vector<std::string>{"storage save", "second save", "first save"}));
  ZTreeConfigPtr check(CreateTreeConfig());
  ASSERT_TRUE(check->Load(path.c_str()));
  // Other stands before IDE because the second link's handler ran first and created its keys
  // first. Keys are saved in creation order.
  EXPECT_EQ(Dump(check->GetRoot()), "Other :0\n  Deep :0\n    Saved :6 =1\nIDE :0\n  Saved :6 =1\n");

  events.clear();
  ASSERT_TRUE(storage.Load());
  EXPECT_EQ(events, (std::vector<std::string>{"storage load", "second load", "first load"}));

  // A failed load fires nothing.
  events.clear();
  // Three bytes cannot hold the 16-byte header, so the load fails.
  ASSERT_TRUE(WriteBytes(path, {1, 2, 3}));
  EXPECT_FALSE(storage.Load());
  EXPECT_TRUE(events.empty());
}

TEST_F(CfgStorage, SaveEventsRunEvenWhenTheWriteFails) {
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  // The folders do not exist and Save does not make them, so the write fails after the handler has
  // run.
  storage.SetFileName(dir.File("missing/folder/x.zcfg").c_str());
  storage.SetOnSave([&](ZCustomCfgStorage*) { events.push_back("save"); });
  EXPECT_FALSE(storage.Save());
  EXPECT_EQ(events, std::vector<std::string>{"save"});
}

TEST_F(CfgStorage, LinkReadsCreateTheirKeysForTheNextSave) {
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName("qrlog.zcfg");
  ZStorageLink link;
  link.SetStorage(&storage);
  link.SetKeyPath("IDE");
  // The read stores its default, so the key checked next exists although nothing was written
  // explicitly.
  EXPECT_EQ(link.ReadUInt("SortMode", 0), 0);
  EXPECT_EQ(storage.Root()->FindKey("IDE/SortMode")->GetType(), tvUInt);
  EXPECT_TRUE(link.ReadBool("Autosave", true));
  EXPECT_STREQ(link.ReadString("LastUsedPath", "/tmp"), "/tmp");
  // The link works with signed values while the key holds an unsigned one: -8 is kept as
  // 4294967296 - 8 = 4294967288 and comes back as -8.
  EXPECT_EQ(link.WriteUInt("MainWindow/X", -8), -8);
  EXPECT_EQ(link.ReadUInt("MainWindow/X", 0), -8);
  EXPECT_FALSE(link.WriteBool("UseNames", false));
  EXPECT_STREQ(link.WriteString("LastSavePath", "/srv"), "/srv");
  EXPECT_EQ(link.OpenKey("MainWindow"), storage.Root()->FindKey("IDE/MainWindow"));
  EXPECT_EQ(link.GetKey(), storage.Root()->FindKey("IDE"));
  ASSERT_TRUE(storage.Save());

  ZCfgStorage reread;
  reread.SetFileName("qrlog.zcfg");  // auto load
  EXPECT_EQ(Dump(reread.Root()), Dump(storage.Root()));
  // Comparing with fixed text as well catches an error that both trees would share. Booleans carry
  // the same tag 6 as the numbers.
  EXPECT_EQ(Dump(reread.Root()),
            "IDE :0\n  SortMode :6 =0\n  Autosave :6 =1\n  LastUsedPath :10 ='/tmp'\n  MainWindow :0\n"
            "    X :6 =4294967288\n  UseNames :6 =0\n  LastSavePath :10 ='/srv'\n");
}

TEST_F(CfgStorage, EmptyKeyPathWorksBelowTheRootAndPathChangesApplyAtOnce) {
  ZCfgStorage storage;
  ZStorageLink link;
  link.SetStorage(&storage);
  // An empty key path stands for the root, so the link needs no key of its own.
  EXPECT_EQ(link.GetKey(), storage.Root());
  link.WriteUInt("Top", 1);
  EXPECT_NE(storage.Root()->FindKey("Top"), nullptr);
  // The link goes by its current path on the next call and needs no new attachment. The Top
  // written before stays under the root with its 1.
  link.SetKeyPath("Sub");
  link.WriteUInt("Top", 2);
  EXPECT_EQ(storage.Root()->ReadUInt("Sub/Top", 0), 2u);
  EXPECT_EQ(storage.Root()->ReadUInt("Top", 0), 1u);
}

// The load relay opens the link's key path even when the handler reads nothing.
TEST_F(CfgStorage, RelayCreatesTheKeyPath) {
  std::string path = MakeFile("r.zcfg", 1);
  ZCfgStorage storage;
  // Keeps SetFileName from loading, so the one event counted below belongs to the explicit Load.
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  ZStorageLink withHandler, without;
  withHandler.SetStorage(&storage);
  withHandler.SetKeyPath("A/B");
  withHandler.SetOnLoad([&](ZCustomCfgStorage*) { events.push_back("load"); });
  without.SetStorage(&storage);
  without.SetKeyPath("C");
  ASSERT_TRUE(storage.Load());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_NE(storage.Root()->FindKey("A/B"), nullptr);
  EXPECT_EQ(storage.Root()->FindKey("C"), nullptr);  // no handler, no relay
}

TEST_F(CfgStorage, LinksFollowTheirStorage) {
  auto storage = std::make_unique<ZCfgStorage>();
  auto other = std::make_unique<ZCfgStorage>();
  ZStorageLink link;
  link.SetKeyPath("IDE");
  link.SetStorage(storage.get());
  // The sender shows which storage relayed. Comparing with other.get() inside the handler is fine
  // as long as other is alive when it fires.
  link.SetOnLoad([&](ZCustomCfgStorage* sender) { events.push_back(sender == other.get() ? "other" : "first"); });

  // Moved to another storage: only that one relays.
  link.SetStorage(other.get());
  std::string path = MakeFile("f.zcfg", 3);
  // Both storages load the same file by auto load, but the link hears only from the one it is
  // attached to now.
  storage->SetFileName(path.c_str());
  other->SetFileName(path.c_str());
  EXPECT_EQ(events, std::vector<std::string>{"other"});

  // Assign takes the key path and the storage.
  ZStorageLink copy;
  copy.Assign(link);
  EXPECT_EQ(copy.Storage(), other.get());
  EXPECT_STREQ(copy.KeyPath(), "IDE");
  // The 3 comes from the loaded file, found through the assigned key path IDE.
  EXPECT_EQ(copy.ReadUInt("SortMode", 0), 3);

  // A link destroyed first is gone from the storage's relays.
  {
    ZStorageLink temporary;
    temporary.SetStorage(other.get());
    temporary.SetOnLoad([&](ZCustomCfgStorage*) { events.push_back("temporary"); });
  }
  events.clear();
  EXPECT_TRUE(other->Load());
  // One event although link and copy are both attached: Assign did not carry the handler over, and
  // temporary took itself off in its destructor.
  EXPECT_EQ(events, std::vector<std::string>{"other"});

  // The storage destroyed first leaves its links without a storage.
  other.reset();
  // The storage clears the pointer in its links as it goes, so from here on they must answer
  // without a tree.
  EXPECT_EQ(link.Storage(), nullptr);
  EXPECT_EQ(copy.Storage(), nullptr);
  EXPECT_EQ(link.GetKey(), nullptr);
  EXPECT_EQ(link.OpenKey("X"), nullptr);
  // Without a storage, reads answer the default and writes answer their argument; nothing is kept
  // between the calls.
  EXPECT_EQ(link.ReadUInt("SortMode", 11), 11);
  EXPECT_TRUE(link.ReadBool("Flag", true));
  EXPECT_STREQ(link.ReadString("Text", "dflt"), "dflt");
  EXPECT_EQ(link.WriteUInt("SortMode", 12), 12);
  EXPECT_FALSE(link.WriteBool("Flag", false));
  const char* text = "arg";
  // Compares pointers, not text: the argument itself comes back.
  EXPECT_EQ(link.WriteString("Text", text), text);
}

// Handlers may detach or destroy other links while the storage relays.
TEST_F(CfgStorage, HandlersMayDetachLinks) {
  std::string path = MakeFile("h.zcfg", 1);
  ZCfgStorage storage;
  storage.SetAutoLoad(false);
  storage.SetFileName(path.c_str());
  auto victim = std::make_unique<ZStorageLink>();
  ZStorageLink killer;
  // Attached ahead of the victim, so its handler runs first and the victim is gone when its turn
  // would come.
  killer.SetStorage(&storage);
  victim->SetStorage(&storage);
  killer.SetOnLoad([&](ZCustomCfgStorage*) {
    events.push_back("killer");
    // Destroys a link in the middle of the relay, so the storage must not go on to call a link
    // that has left its list.
    victim.reset();
  });
  victim->SetOnLoad([&](ZCustomCfgStorage*) { events.push_back("victim"); });
  EXPECT_TRUE(storage.Load());
  EXPECT_EQ(events, std::vector<std::string>{"killer"});
}

TEST_F(CfgStorage, DestructionDoesNotSave) {
  {
    ZCfgStorage storage;
    storage.SetAutoLoad(false);
    storage.SetFileName("qrlog.zcfg");
    storage.Root()->WriteUInt("A", 1);
    // Auto save is on, a name is set and the tree has content, so an empty folder afterwards can
    // only mean that the destructor does not write.
    EXPECT_TRUE(storage.AutoSave());
  }
  EXPECT_TRUE(dir.Entries().empty());
}

}  // namespace
