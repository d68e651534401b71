#include "AppFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ProcessInfo.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class AppFilesTest : public testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "HOME"};

  void SetUp() override {
    for (const char* v : kVariables) {
      const char* value = std::getenv(v);
      saved_.push_back(value ? std::make_unique<std::string>(value) : nullptr);
    }
    std::string pattern = testing::TempDir() + "qrlog-appfiles-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Set("HOME", (root_ + "/home").c_str());
    Set("XDG_CONFIG_HOME", nullptr);
    Set("XDG_STATE_HOME", nullptr);
  }
  void TearDown() override {
    SetAppFolderOverride("");
    for (size_t i = 0; i < saved_.size(); ++i) Set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    std::error_code ignored;
    fs::permissions(root_ + "/readonly", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  static void Set(const char* variable, const char* value) {
    if (value)
      setenv(variable, value, 1);
    else
      unsetenv(variable);
  }

  std::string root_;
  std::vector<std::unique_ptr<std::string>> saved_;
};

TEST_F(AppFilesTest, WritableFolderHoldsEveryFile) {
  Set("XDG_CONFIG_HOME", (root_ + "/config").c_str());
  for (std::string folder : {root_, root_ + "/"}) {
    SCOPED_TRACE(folder);
    SetAppFolderOverride(folder);
    EXPECT_EQ(AppFilePath(AppFileKind::afConfig, "qrlog.zcfg"), root_ + "/qrlog.zcfg");
    EXPECT_EQ(AppFilePath(AppFileKind::afState, "PLog.log"), root_ + "/PLog.log");
  }
  EXPECT_FALSE(fs::exists(root_ + "/config")) << "the user's folder is only made when it is used";
}

TEST_F(AppFilesTest, DefaultFolderIsBesideTheExecutable) {
  if (access(ExecutableFolder().c_str(), W_OK) != 0 || IsSystemFolder(ExecutableFolder()))
    GTEST_SKIP() << "the build folder is not the user's own";
  EXPECT_EQ(AppFilePath(AppFileKind::afConfig, "qrlog.zcfg"), ExecutableFolder() + "qrlog.zcfg");
}

// A folder that does not exist cannot be written to, whoever runs the tests.
TEST_F(AppFilesTest, UnwritableFolderFallsBackToTheUsersFolders) {
  struct Case {
    AppFileKind kind;
    const char* variable;
    std::string value;
    std::string expectedFolder;
  } cases[] = {
      {AppFileKind::afConfig, "XDG_CONFIG_HOME", root_ + "/config/deep", root_ + "/config/deep/qrlog/"},
      {AppFileKind::afState, "XDG_STATE_HOME", root_ + "/state/", root_ + "/state/qrlog/"},
      {AppFileKind::afConfig, nullptr, "", root_ + "/home/.config/qrlog/"},
      {AppFileKind::afState, nullptr, "", root_ + "/home/.local/state/qrlog/"},
      {AppFileKind::afConfig, "XDG_CONFIG_HOME", "relative/config", root_ + "/home/.config/qrlog/"},
  };
  SetAppFolderOverride(root_ + "/missing");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedFolder);
    Set("XDG_CONFIG_HOME", nullptr);
    Set("XDG_STATE_HOME", nullptr);
    if (c.variable) Set(c.variable, c.value.c_str());
    EXPECT_EQ(AppFilePath(c.kind, "file"), c.expectedFolder + "file");
    EXPECT_TRUE(fs::is_directory(c.expectedFolder));
  }
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST(SystemFolderTest, TheSystemsProgramFoldersAndWhatIsBelowThem) {
  struct Row {
    const char* folder;
    bool system;
  } rows[] = {
      {"/usr", true},          {"/usr/", true},         {"/usr/bin/", true},      {"/usr/local/bin/", true},
      {"/opt/qrlog/", true},   {"/bin/", true},         {"/sbin/", true},         {"/snap/qrlog/12/", true},
      {"/usrlocal/", false},   {"/home/ann/bin/", false}, {"/optional/", false},  {"/srv/usr/bin/", false},
      {"/tmp/build/", false},  {"/", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.folder);
    EXPECT_EQ(IsSystemFolder(r.folder), r.system);
  }
}

// An installed /usr/bin/qrlog run as root could write /usr/bin/qrlog.zcfg:
// a system folder is never the user's own, writable or not.
TEST_F(AppFilesTest, BesideAnInstalledProgramTheUsersFoldersAreUsed) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin/", "/opt"}) {
    SCOPED_TRACE(folder);
    SetAppFolderOverride(folder);
    EXPECT_EQ(AppFilePath(AppFileKind::afConfig, "qrlog.zcfg"), root_ + "/home/.config/qrlog/qrlog.zcfg");
    EXPECT_EQ(AppFilePath(AppFileKind::afState, "PLog.log"), root_ + "/home/.local/state/qrlog/PLog.log");
  }
}

TEST_F(AppFilesTest, ReadOnlyFolderFallsBackToTheUsersFolders) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
  std::string folder = root_ + "/readonly";
  ASSERT_EQ(mkdir(folder.c_str(), 0555), 0);
  SetAppFolderOverride(folder);
  EXPECT_EQ(AppFilePath(AppFileKind::afState, "PLog.log"), root_ + "/home/.local/state/qrlog/PLog.log");
}

}  // namespace
}  // namespace platform
