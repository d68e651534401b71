// Logs in a single-byte code page, and texts that differ only in characters
// the collation ignores: every distinct request keeps its row, in the store,
// the trees and the aggregates; letter case alone still merges.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Collate.h"
#include "LogModel.h"

namespace {

// A scratch folder with the log files of one test.
class LogFolder {
 public:
  LogFolder() {
    char pattern[] = "/tmp/qrlog-distinct-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~LogFolder() {
    for (const std::string& file : files_) unlink(file.c_str());
    rmdir(path_.c_str());
  }
  std::string Write(const char* name, const std::string& text) {
    std::string file = path_ + "/" + name;
    FILE* f = fopen(file.c_str(), "wb");
    EXPECT_NE(f, nullptr) << file;
    if (!f) return file;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    files_.push_back(file);
    return file;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::string SquidLine(const std::string& host, const std::string& url, int size) {
  return "1199442030.123    150 " + host + " TCP_MISS/200 " + std::to_string(size) + " GET " + url +
         " - DIRECT/93.184.216.34 text/html\n";
}

std::string BrowseLine(const std::string& url, const std::string& host, int size) {
  return "\"" + url + "\"," + host + "," + std::to_string(size) + ",\"Fri Jan 04 10:20:30 2008\"\n";
}

int TreeSize(Names& tree) {
  int count = 0;
  tree.Visit([&](ZBTreeBase*, int) { return ++count > 0; });
  return count;
}

class DistinctTexts : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::CollateSetLocale(GetParam()));
    model.RestoreModes(0, 0, 0);
  }
  void TearDown() override { platform::CollateSetLocale("root"); }

  // The URL column of every shown row.
  std::set<std::string> ShownUrls() {
    std::set<std::string> urls;
    for (int i = 0; i < model.ShownCount(); ++i) urls.insert(model.RowRecord(i).url.Text());
    return urls;
  }

  LogFolder folder;
  LogModel model;
};

// Six French words in Latin-1: to a UTF-8 reading each is a run of
// replacement characters, and they looked the same.
TEST_P(DistinctTexts, Latin1SquidLogKeepsEveryRequest) {
  const char* const words[] = {"caf\xE9", "caf\xE8", "d\xE9j\xE0", "d\xE8j\xE0", "\xE9t\xE9", "\xE0t\xE8"};
  std::string log;
  for (const char* w : words) log += SquidLine("10.0.0.1", std::string("http://www.example.fr/") + w, 100);
  // Case alone still merges: one more visit of the first word.
  log += SquidLine("10.0.0.1", "http://WWW.EXAMPLE.FR/CAF\xE9", 50);
  model.Load(kFormatSquid, folder.Write("access.log", log).c_str());

  ASSERT_EQ(model.RecordCount(), 6);
  std::set<std::string> urls;
  for (int i = 0; i < 6; ++i) urls.insert(model.StoreRecord(i).url.Text());
  EXPECT_EQ(urls.size(), 6u) << "one record per word";
  EXPECT_EQ(model.ShownCount(), 6);
  int64_t merged = 0;
  for (int i = 0; i < 6; ++i)
    if (std::string(model.StoreRecord(i).url.Text()) == "caf\xE9") merged = model.StoreRecord(i).size;
  EXPECT_EQ(merged, 150) << "the capitals merged into the first occurrence";

  // Collapsed per site the URLs are listed once each, in one aggregate.
  model.SetCollapse(gkSite);
  ASSERT_EQ(model.ShownCount(), 1);
  std::string list = model.RowRecord(0).url.Text();
  for (const char* w : words) EXPECT_NE(list.find(w), std::string::npos) << w;
  EXPECT_EQ(model.RowRecord(0).size, 650);
}

// "кино" and "игры" (films, games) in cp1251, in the site and in the path.
TEST_P(DistinctTexts, Cp1251BrowseLogKeepsSitesAndUrlsApart) {
  const std::string kino = "\xEA\xE8\xED\xEE", igry = "\xE8\xE3\xF0\xFB";
  std::string log = BrowseLine("http://" + kino + ".ru/" + kino, "10.0.0.1", 10) +
                    BrowseLine("http://" + igry + ".ru/" + igry, "10.0.0.1", 20) +
                    BrowseLine("http://" + kino + ".ru/" + igry, "10.0.0.2", 30) +
                    BrowseLine("http://" + igry + ".ru/" + kino, "10.0.0.2", 40);
  model.Load(kFormatKorvane, folder.Write("browse.txt", log).c_str());

  EXPECT_EQ(model.RecordCount(), 4);
  Names& sites = model.GroupTree(gkSite);
  EXPECT_EQ(TreeSize(sites), 2);
  Names* kinoSite = sites.Find((kino + ".ru").c_str());
  Names* igrySite = sites.Find((igry + ".ru").c_str());
  ASSERT_TRUE(kinoSite && igrySite);
  EXPECT_NE(kinoSite, igrySite);
  EXPECT_EQ(kinoSite->object.visited, 2);
  EXPECT_EQ(kinoSite->object.loaded, 40);
  EXPECT_EQ(igrySite->object.loaded, 60);

  // One aggregate per site; per address the URL lists keep both words.
  model.SetCollapse(gkSite);
  EXPECT_EQ(model.ShownCount(), 2);
  model.SetCollapse(gkAddress);
  ASSERT_EQ(model.ShownCount(), 2);
  for (int i = 0; i < 2; ++i) {
    std::string urls = model.RowRecord(i).url.Text();
    EXPECT_NE(urls.find(kino), std::string::npos) << i;
    EXPECT_NE(urls.find(igry), std::string::npos) << i;
  }

  // Filtering to one site keeps that site's rows only.
  model.SetCollapse(0);
  model.SetGroup(gkSite);
  int item = 1;
  while (item < model.FilterValueCount() && std::string(model.FilterValueText(item)) != kino + ".ru") ++item;
  ASSERT_LT(item, model.FilterValueCount());
  model.SetGroupItem(item);
  EXPECT_EQ(ShownUrls(), (std::set<std::string>{kino, igry}));
  EXPECT_EQ(model.TotalSize(), 40);
}

// Plain ASCII goes the fast way (sorted by byte keys): a control character
// that the collation ignores still makes another request and another site.
TEST_P(DistinctTexts, ControlCharactersMakeOtherTexts) {
  std::string log = SquidLine("10.0.0.1", "http://example.com/ab", 1) +
                    SquidLine("10.0.0.1", std::string("http://example.com/a\x01" "b"), 2) +
                    SquidLine("10.0.0.1", "http://example.com/a\x7F" "b", 4) +
                    SquidLine("10.0.0.1", "http://EXAMPLE.com/AB", 8) +
                    SquidLine("10.0.0.1", std::string("http://exam\x02ple.com/ab"), 16);
  model.Load(kFormatSquid, folder.Write("access.log", log).c_str());

  EXPECT_EQ(model.RecordCount(), 4) << "five lines, one of them a repeat in capitals";
  EXPECT_EQ(ShownUrls(), (std::set<std::string>{"ab", std::string("a\x01" "b"), "a\x7F" "b"}));
  EXPECT_EQ(TreeSize(model.GroupTree(gkSite)), 3) << "example.com, EXAMPLE.com and the one with \\x02";
  model.SetCollapse(gkSite);
  EXPECT_EQ(model.ShownCount(), 2) << "the repeat in capitals went into the first occurrence";
}

INSTANTIATE_TEST_SUITE_P(Locales, DistinctTexts, testing::Values("root", "ru_RU", "cs_CZ"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
