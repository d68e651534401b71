#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// A writer with no start of its own (an export) follows no link: the link is
// replaced and the file it names keeps its bytes; a link met at start is
// followed. A folder, a folder that takes no new file and a full disk fail
// with the target unchanged.
TEST_F(AtomicFileTest, LinksFoldersAndFailures) {
  const fs::path real = root / "real.csv", link = root / "link.csv";
  std::ofstream(real) << "old\n";
  fs::create_symlink(real, link);
  platform::AtomicFile export_;
  ASSERT_TRUE(export_.Open(link.string()));
  export_.Write("export\n");
  ASSERT_TRUE(export_.Commit());
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(link), "export\n");
  EXPECT_EQ(Slurp(real), "old\n");

  fs::remove(link);
  fs::create_symlink(real, link);
  platform::FileIdentity seen;  // not known: now is the start
  platform::AtomicFile viaLink;
  ASSERT_TRUE(viaLink.Open(link.string(), &seen));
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

// ---- links planted between the start and the save

namespace {

struct Planted {
  const char* what;
  // What stood at the target at start: 'f' a regular file, '-' nothing.
  char atStart;
};

}  // namespace

// A link swapped in after the start once made the save write the file it
// names: now the link itself is replaced, the file it names keeps its bytes.
TEST_F(AtomicFileTest, ALinkPlantedAfterTheStartIsReplacedNeverWrittenThrough) {
  const fs::path victim = root / "victim", target = root / "qrlog.zcfg";
  for (const Planted& row : {Planted{"a file at start", 'f'}, Planted{"nothing at start", '-'}}) {
    SCOPED_TRACE(row.what);
    std::ofstream(victim) << "precious\n";
    if (row.atStart == 'f') std::ofstream(target) << "old\n";
    platform::FileIdentity seen = platform::IdentifyFile(target.c_str());
    EXPECT_TRUE(seen.known);
    EXPECT_FALSE(seen.link);

    fs::remove(target);
    fs::create_symlink(victim, target);
    platform::AtomicFile file;
    ASSERT_TRUE(file.Open(target.string(), &seen)) << file.Error();
    file.Write("new\n");
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(Slurp(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(Slurp(target), "new\n");
    EXPECT_EQ(Entries(), 2u);
    // The next save goes to the file this one made.
    EXPECT_TRUE(seen.regular);
    EXPECT_FALSE(seen.link);
    fs::remove(target);
  }

  // A dangling link planted where nothing was: the file it names is not made.
  platform::FileIdentity seen = platform::IdentifyFile(target.c_str());
  fs::create_symlink(root / "made-by-the-link", target);
  platform::AtomicFile file;
  ASSERT_TRUE(file.Open(target.string(), &seen)) << file.Error();
  file.Write("new\n");
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_FALSE(fs::exists(root / "made-by-the-link"));
  EXPECT_EQ(Slurp(target), "new\n");
}

// Planted while the new file is written: the rename replaces the link too.
TEST_F(AtomicFileTest, ALinkPlantedBeforeTheCommitIsReplaced) {
  const fs::path victim = root / "victim", target = root / "rows.csv";
  std::ofstream(victim) << "precious\n";
  std::ofstream(target) << "old\n";
  platform::AtomicFile file;
  ASSERT_TRUE(file.Open(target.string()));
  file.Write("new\n");
  fs::remove(target);
  fs::create_symlink(victim, target);
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Slurp(target), "new\n");
}

// The user's own link, there at start, is followed while it names the same
// file, also after a save replaced that file; once it names another, nothing
// is written and both files keep their bytes.
TEST_F(AtomicFileTest, TheUsersLinkIsFollowedOnlyWhileItNamesTheSameFile) {
  const fs::path real = root / "real.zcfg", other = root / "other.zcfg", link = root / "qrlog.zcfg";
  std::ofstream(real) << "old\n";
  std::ofstream(other) << "other\n";
  fs::create_symlink(real, link);
  platform::FileIdentity seen = platform::IdentifyFile(link.c_str());
  EXPECT_TRUE(seen.link);
  EXPECT_TRUE(seen.regular);
  for (const char* bytes : {"first\n", "second\n"}) {
    SCOPED_TRACE(bytes);
    platform::AtomicFile file;
    ASSERT_TRUE(file.Open(link.string(), &seen)) << file.Error();
    file.Write(bytes);
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Slurp(real), bytes);
  }

  fs::remove(link);
  fs::create_symlink(other, link);
  platform::AtomicFile file;
  EXPECT_FALSE(file.Open(link.string(), &seen));
  EXPECT_EQ(file.Result(), platform::ReplaceResult::rrLinkChanged);
  EXPECT_EQ(Slurp(real), "second\n");
  EXPECT_EQ(Slurp(other), "other\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Entries(), 3u);

  // Its file replaced by another one meanwhile: also another file.
  fs::remove(link);
  fs::create_symlink(real, link);
  std::ofstream(root / "new") << "someone else's\n";
  fs::rename(root / "new", real);
  EXPECT_FALSE(file.Open(link.string(), &seen));
  EXPECT_EQ(file.Result(), platform::ReplaceResult::rrLinkChanged);
  EXPECT_EQ(Slurp(real), "someone else's\n");
}

// The new file's own name, planted beforehand, is skipped: the bytes never
// go through a link there.
TEST_F(AtomicFileTest, ANamePlantedWhereTheNewFileGoesIsSkipped) {
  const fs::path victim = root / "victim", target = root / "crash.trap";
  std::ofstream(victim) << "precious\n";
  char temp[4096];
  // Learns the next number, then plants links at the names that follow it.
  int fd = platform::CreateReplacement(target.c_str(), temp, sizeof temp, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(temp);
  std::string name = temp;
  const size_t dash = name.rfind('-');
  const unsigned long next = std::stoul(name.substr(dash + 1)) + 1;
  for (unsigned long n = next; n < next + 5; ++n)
    fs::create_symlink(victim, name.substr(0, dash + 1) + std::to_string(n));

  fd = platform::CreateReplacement(target.c_str(), temp, sizeof temp, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(std::string(temp), name.substr(0, dash + 1) + std::to_string(next + 5));
  ASSERT_EQ(write(fd, "report\n", 7), 7);
  fs::create_symlink(victim, target);  // and one at the trap's own name
  ASSERT_TRUE(platform::CommitReplacement(fd, temp, target.c_str(), true));
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Slurp(target), "report\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same for a file that stays open for appending.
  fs::remove(target);
  fs::create_symlink(victim, target);
  fd = platform::ReplaceWithNewFile(target.c_str(), 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "a", 1), 1);
  ASSERT_EQ(write(fd, "b", 1), 1);
  close(fd);
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Slurp(target), "ab");
}

// A writer that comes back to its file (a split output closed to bound the
// open files): a file it makes is made exclusively, and a reopen reaches
// that same file or nothing.
TEST_F(AtomicFileTest, AppendingReachesOnlyTheFileMetAtStart) {
  const fs::path victim = root / "victim", out = root / "access.2008-01.log";
  std::ofstream(victim) << "precious\n";
  auto append = [&](platform::FileIdentity& seen, const char* text) {
    const int fd = platform::OpenForAppend(out.c_str(), seen);
    if (fd < 0) return errno;
    EXPECT_EQ(write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
    close(fd);
    return 0;
  };

  // Made new, then a link planted in its place between two opens.
  platform::FileIdentity seen;
  ASSERT_EQ(append(seen, "1\n"), 0);
  EXPECT_FALSE(seen.link);
  ASSERT_EQ(append(seen, "2\n"), 0);
  EXPECT_EQ(Slurp(out), "1\n2\n");
  fs::remove(out);
  fs::create_symlink(victim, out);
  EXPECT_EQ(append(seen, "3\n"), ELOOP);
  EXPECT_EQ(Slurp(victim), "precious\n");

  // Gone meanwhile: made new again, exclusively.
  fs::remove(out);
  ASSERT_EQ(append(seen, "4\n"), 0);
  EXPECT_EQ(Slurp(out), "4\n");

  // The user's link at start is followed while it names the same file.
  fs::remove(out);
  const fs::path real = root / "real.log";
  std::ofstream(real) << "0\n";
  fs::create_symlink(real, out);
  platform::FileIdentity users;
  ASSERT_EQ(append(users, "1\n"), 0);
  EXPECT_TRUE(users.link);
  ASSERT_EQ(append(users, "2\n"), 0);
  EXPECT_EQ(Slurp(real), "0\n1\n2\n");
  fs::remove(out);
  fs::create_symlink(victim, out);
  EXPECT_EQ(append(users, "3\n"), ELOOP);
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_EQ(Slurp(real), "0\n1\n2\n");

  // A dangling link at start is never made into a file.
  fs::remove(out);
  fs::create_symlink(root / "made-by-the-link", out);
  platform::FileIdentity dangling;
  EXPECT_NE(append(dangling, "x\n"), 0);
  EXPECT_FALSE(fs::exists(root / "made-by-the-link"));
}
