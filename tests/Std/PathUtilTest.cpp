#include "PathUtil.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ProcessInfo.h"

TEST(PathUtil, FolderAndNameOf) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/var/log/access.log", "/var/log/", "access.log"},
      {"access.log", "", "access.log"},
      {"/access.log", "/", "access.log"},
      {"dir/sub/", "dir/sub/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_STREQ(FolderOf(c.path), c.folder);
    EXPECT_STREQ(NameOf(c.path), c.name);
  }
}

TEST(PathUtil, SetExtensionOnTheLastElement) {
  struct Case {
    const char* path;
    const char* ext;
    const char* expect;
  } cases[] = {
      {"/a.b/file.txt", "log", "/a.b/file.log"},
      {"/a.b/file", ".log", "/a.b/file.log"},
      {"/a.b/file.txt", nullptr, "/a.b/file"},
      {"/a.b/file.txt", "", "/a.b/file"},
      {"qrlog", "hlp", "qrlog.hlp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[64];
    std::strcpy(buf, c.path);
    EXPECT_STREQ(SetExtension(buf, c.ext, '/', sizeof buf), c.expect);
  }
}

TEST(PathUtil, JoinAddTrailingAndAbsolute) {
  EXPECT_STREQ(JoinPath("/out", "//x.log"), "/out/x.log");
  EXPECT_STREQ(JoinPath("/out/", "x.log"), "/out/x.log");
  char text[8] = "";
  EXPECT_STREQ(AddTrailing(text, '/', sizeof text), "") << "an empty text stays empty";
  std::strcpy(text, "a/");
  EXPECT_STREQ(AddTrailing(text, '/', sizeof text), "a/");
  EXPECT_TRUE(IsAbsolutePath("/etc"));
  EXPECT_FALSE(IsAbsolutePath("etc"));
  EXPECT_FALSE(IsAbsolutePath(nullptr));
  EXPECT_STREQ(AbsolutePath("/etc/passwd"), "/etc/passwd");
  std::string beside = platform::ExecutableFolder() + "qrlog.zcfg";
  EXPECT_EQ(AbsolutePath("qrlog.zcfg"), beside);
  EXPECT_EQ(AbsolutePath("/qrlog.zcfg"), std::string("/qrlog.zcfg"));
}

TEST(PathUtil, ModuleFolderIsTheExecutablesFolder) {
  std::string folder = ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_EQ(folder + NameOf(self), std::string(self));
}

TEST(PathUtil, LongPathNormalisesRelativePaths) {
  std::string cwd = CurrentFolder();
  EXPECT_EQ(cwd.back(), '/');
  EXPECT_EQ(LongPath("x/./y/../z"), cwd + "x/z");
  EXPECT_STREQ(LongPath("/a//b/../c"), "/a/c");
}

TEST(PathUtil, CreateAndOpenFiles) {
  char dir[] = "/tmp/qrlog-path-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f.bin";
  EXPECT_EQ(OpenFile(path.c_str(), 0), -1) << "OpenFile needs an existing file";
  int fd = CreateFile(path.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "data", 4), 4);
  close(fd);
  fd = CreateFile(path.c_str());
  ASSERT_GE(fd, 0);
  close(fd);
  fd = OpenFile(path.c_str(), 0);
  ASSERT_GE(fd, 0);
  char buf[8];
  EXPECT_EQ(read(fd, buf, sizeof buf), 0) << "CreateFile truncates";
  EXPECT_EQ(write(fd, "x", 1), -1) << "mode 0 opens for reading only";
  close(fd);
  fd = OpenFile(path.c_str(), 2);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  unlink(path.c_str());
  rmdir(dir);
}
