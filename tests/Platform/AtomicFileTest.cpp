#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrlog-atomic-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(root), fs::directory_iterator())); }
  fs::path root;
};

}  // namespace

// Until Commit the target keeps its bytes; after it the new ones, with the
// target's permissions, and nothing else beside it.
TEST_F(AtomicFileTest, CommitReplacesTheTargetWhole) {
  const fs::path target = root / "rows.csv";
  std::ofstream(target) << "old\n";
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  platform::AtomicFile file;
  ASSERT_TRUE(file.Open(target.string())) << file.Error();
  std::string big(3 << 20, 'x');  // past the buffer: written out before Commit
  ASSERT_TRUE(file.Write(big));
  ASSERT_TRUE(file.Write("\nend\n"));
  EXPECT_EQ(Slurp(target), "old\n") << "the target stays as it was until Commit";
  EXPECT_EQ(Entries(), 2u);
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Slurp(target), big + "\nend\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1u);
}

// Dropped without Commit, or discarded: the target as it was, no new file left.
TEST_F(AtomicFileTest, DiscardAndDropLeaveTheTarget) {
  const fs::path target = root / "rows.csv";
  std::ofstream(target) << "old\n";
  {
    platform::AtomicFile file;
    ASSERT_TRUE(file.Open(target.string()));
    file.Write("new");
  }
  platform::AtomicFile file;
  ASSERT_TRUE(file.Open(target.string()));
  file.Write("new");
  file.Discard();
  EXPECT_FALSE(file.Commit());
  EXPECT_EQ(Slurp(target), "old\n");
  EXPECT_EQ(Entries(), 1u);
}

// A link keeps itself and the file it names gets the bytes; a folder, a
// folder that takes no new file and a full disk fail with the target unchanged.
TEST_F(AtomicFileTest, LinksFoldersAndFailures) {
  const fs::path real = root / "real.csv", link = root / "link.csv";
  std::ofstream(real) << "old\n";
  fs::create_symlink(real, link);
  platform::AtomicFile viaLink;
  ASSERT_TRUE(viaLink.Open(link.string()));
  viaLink.Write("new\n");
  ASSERT_TRUE(viaLink.Commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(real), "new\n");

  platform::AtomicFile folder;
  EXPECT_FALSE(folder.Open(root.string()));
  EXPECT_EQ(folder.Error(), "not a regular file");

  if (geteuid() != 0) {
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::remove);
    platform::AtomicFile readOnly;
    EXPECT_FALSE(readOnly.Open(real.string()));
    EXPECT_NE(readOnly.Error().find("cannot create a file in the folder"), std::string::npos) << readOnly.Error();
    fs::permissions(root, fs::perms::owner_write, fs::perm_options::add);
  }
  EXPECT_EQ(Slurp(real), "new\n");
}
