// Loading from and saving to files: the failure rows and the safe save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CfgFile.h"
#include "CfgTestUtil.h"
#include "ZConfig.h"

namespace {

class CfgFile : public ::testing::Test {
 protected:
  void TearDown() override { SetCfgSaveFaultHook(nullptr); }

  TempDir dir;
  std::string path = dir.File("qrlog.zcfg");
  ZTreeConfigPtr tree{CreateTreeConfig()};
  ZConfigItem* root = tree->GetRoot();
};

TEST_F(CfgFile, SaveAndLoadThroughAFile) {
  root->WriteUInt("IDE/SortMode", 2);
  root->WriteString("IDE/LastUsedPath", "/var/log");
  ASSERT_TRUE(tree->Save(path.c_str()));
  EXPECT_EQ(ReadBytes(path), SaveToBytes(tree.get()));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"});

  ZTreeConfigPtr back(CreateTreeConfig());
  back->GetRoot()->WriteUInt("Replaced", 1);
  ASSERT_TRUE(back->Load(path.c_str()));
  EXPECT_EQ(Dump(back->GetRoot()), Dump(root));
}

TEST_F(CfgFile, LoadFailures) {
  root->WriteUInt("Keep", 1);
  const std::string before = Dump(root);
  // Cannot be opened or is no file: false, tree unchanged.
  for (const std::string& p : {dir.File("missing.zcfg"), dir.Path(), std::string()}) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(tree->Load(p.c_str()));
    EXPECT_EQ(Dump(root), before);
  }
  EXPECT_FALSE(tree->Load(nullptr));

  // A damaged body read from a file empties the tree as the bytes would.
  Bytes damaged = ByteBuilder().Header().List(1).Name("A").U8(tvUInt).U16(1).Build();
  ASSERT_TRUE(WriteBytes(path, damaged));
  EXPECT_FALSE(tree->Load(path.c_str()));
  EXPECT_EQ(root->GetCount(), 0);
}

TEST_F(CfgFile, SaveWhereNoFileCanBeCreatedFails) {
  std::string nowhere = dir.File("no/such/folder/qrlog.zcfg");
  EXPECT_FALSE(tree->Save(nowhere.c_str()));
  EXPECT_FALSE(FileExists(nowhere));
  EXPECT_FALSE(tree->Save(""));
  EXPECT_TRUE(dir.Entries().empty());
}

// Fails each step of the save in turn - creating, every write piece,
// flushing, closing, renaming - until the save gets through: every failure
// leaves the previous file byte for byte and no stray file.
TEST_F(CfgFile, EveryFailedStepLeavesThePreviousFile) {
  ZTreeConfigPtr old(CreateTreeConfig());
  old->GetRoot()->WriteString("IDE/LastUsedPath", "/old");
  ASSERT_TRUE(old->Save(path.c_str()));
  const Bytes oldBytes = ReadBytes(path);

  // Large enough for three write pieces.
  std::vector<uint8_t> big(2 * kCfgWritePiece + 100, 0x5A);
  root->WriteData("Big", big.data(), uint32_t(big.size()));
  root->WriteUInt("IDE/SortMode", 4);
  const Bytes newBytes = SaveToBytes(tree.get());

  using S = CfgSaveStep;
  const std::vector<S> expectSteps = {S::cssCreate, S::cssWrite, S::cssWrite, S::cssWrite,
                                      S::cssSync,   S::cssClose, S::cssRename};
  std::vector<S> steps;
  int failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE("failing step " + std::to_string(failAt));
    ASSERT_LE(failAt, 20) << "the save never got through";
    int seen = 0;
    steps.clear();
    SetCfgSaveFaultHook([&](S step) {
      steps.push_back(step);
      return ++seen == failAt;
    });
    bool saved = tree->Save(path.c_str());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"});
    if (saved) break;
    EXPECT_EQ(ReadBytes(path), oldBytes);
    EXPECT_EQ(steps.size(), size_t(failAt));
  }
  EXPECT_EQ(failAt, int(expectSteps.size()) + 1);
  EXPECT_EQ(steps, expectSteps);
  EXPECT_EQ(ReadBytes(path), newBytes);
}

TEST_F(CfgFile, FailedFirstSaveLeavesNoFile) {
  root->WriteUInt("A", 1);
  for (CfgSaveStep failing : {CfgSaveStep::cssCreate, CfgSaveStep::cssWrite, CfgSaveStep::cssRename}) {
    SCOPED_TRACE(int(failing));
    SetCfgSaveFaultHook([failing](CfgSaveStep step) { return step == failing; });
    EXPECT_FALSE(tree->Save(path.c_str()));
    EXPECT_TRUE(dir.Entries().empty());
  }
}

// A real short write: the file size limit stops the write part way, as a
// full disk would.
TEST_F(CfgFile, ShortWriteOfAFullDiskLeavesThePreviousFile) {
  root->WriteUInt("Small", 1);
  ASSERT_TRUE(tree->Save(path.c_str()));
  const Bytes oldBytes = ReadBytes(path);
  std::vector<uint8_t> big(20000, 1);
  root->WriteData("Big", big.data(), uint32_t(big.size()));

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = tree->Save(path.c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadBytes(path), oldBytes);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"qrlog.zcfg"});
}

TEST_F(CfgFile, SaveKeepsPermissionsAndSymbolicLinks) {
  root->WriteUInt("A", 1);
  ASSERT_TRUE(tree->Save(path.c_str()));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  root->WriteUInt("A", 2);
  ASSERT_TRUE(tree->Save(path.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::string link = dir.File("link.zcfg");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  root->WriteUInt("A", 3);
  ASSERT_TRUE(tree->Save(link.c_str()));
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBytes(path), SaveToBytes(tree.get()));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.zcfg", "qrlog.zcfg"}));
}

TEST_F(CfgFile, ReadOnlyFolderRefusesTheSaveAndKeepsTheFile) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  root->WriteUInt("A", 1);
  ASSERT_TRUE(tree->Save(path.c_str()));
  const Bytes oldBytes = ReadBytes(path);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
  root->WriteUInt("A", 2);
  EXPECT_FALSE(tree->Save(path.c_str()));
  chmod(dir.Path().c_str(), 0700);
  EXPECT_EQ(ReadBytes(path), oldBytes);
}

}  // namespace
