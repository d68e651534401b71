// What a load tells the window about each file: its line counts, its format
// and identity, for the "Skipped" figure and the question about a file loaded
// twice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "LogModel.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog =
    "1199442030.123 5 10.0.0.5 TCP_MISS/200 1234 GET http://srv/a - DIRECT/1.2.3.4 text/html\n"
    "1199442031.000 5 10.0.0.5 TCP_HIT/200 99 GET http://srv/b - NONE/- text/html\n"
    "1199442032.000 5 10.0.0.6 TCP_DENIED/403 0 GET http://srv/c - HIER_NONE/- text/html\n"
    "not a line of any log\n";

class LoadCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qrlog-load-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    // A rotated, compressed copy whose name says nothing of its format.
    path = (root / "proxy.1.gz").string();
    FILE* gz = popen(("gzip -c > '" + path + "'").c_str(), "w");
    ASSERT_NE(gz, nullptr);
    fputs(kLog, gz);
    ASSERT_EQ(pclose(gz), 0);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
  std::string path;
};

TEST_F(LoadCounts, EachLoadKeepsItsCountsAndIdentity) {
  LogModel model;
  ReadResult r = model.Load(-1, path.c_str());
  EXPECT_EQ(r.format, kFormatSquid);
  EXPECT_EQ(r.compression, cmGzip);
  EXPECT_EQ(r.counts.read, 4);
  EXPECT_EQ(r.counts.accepted, 1);
  EXPECT_EQ(r.counts.notDirect, 2);
  EXPECT_EQ(r.counts.unreadable, 1);
  EXPECT_EQ(model.RecordCount(), 1);
  ASSERT_EQ(model.LoadedFiles().size(), 1u);
  EXPECT_EQ(model.LoadedFiles()[0].path, path);
  EXPECT_EQ(model.LoadedFiles()[0].result.counts, r.counts);

  // The same file under another name is found; another file is not.
  std::string link = (root / "link.gz").string();
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_NE(model.FindLoaded(link.c_str()), nullptr);
  std::ofstream(root / "other.log") << kLog;
  EXPECT_EQ(model.FindLoaded((root / "other.log").c_str()), nullptr);

  // "Count every request": the cache hit and the denial become records.
  ReadOptions all;
  all.allRequests = true;
  model.SetReadOptions(all);
  ReadResult every = model.Load(-1, (root / "other.log").c_str());
  EXPECT_EQ(every.counts.accepted, 3);
  EXPECT_EQ(every.counts.notDirect, 0);
  EXPECT_EQ(model.RecordCount(), 3);  // the first file's record merged with its twin
  EXPECT_EQ(model.LoadedFiles().size(), 2u);

  model.Clear();
  EXPECT_TRUE(model.LoadedFiles().empty());
  EXPECT_EQ(model.FindLoaded(path.c_str()), nullptr);
}

TEST_F(LoadCounts, AFileThatCannotBeReadIsNotListed) {
  LogModel model;
  ReadResult r = model.Load(-1, root.c_str());  // a folder
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.error, kNotRegularFile);
  EXPECT_TRUE(model.LoadedFiles().empty());
}

}  // namespace
