// What the model makes of lines as Squid writes them: 8-bit texts in either
// letter case, sizes whose sum passes 64 bits, URLs that differ only after
// 2 KiB, and logs whose lines end with a NUL or a carriage return read on
// every core as one pass reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "Collate.h"
#include "LogModel.h"
#include "ModelTestSupport.h"

namespace {

std::string Line(const std::string& url, int64_t size, const std::string& host = "10.0.0.1",
                 const char* hierarchy = "HIER_DIRECT/93.184.216.34") {
  return "1199442030.123    150 " + host + " TCP_MISS/200 " + std::to_string(size) + " GET " + url + " - " +
         hierarchy + " text/html\n";
}

// ---- 8-bit texts ------------------------------------------------------------------

// A Latin-1 log: the list shows each byte as its Latin-1 letter, Find finds
// it by that letter in either case, and the store holds one record for
// texts that differ in letter case alone, the UTF-8 form kept apart.
class EightBitTexts : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::CollateSetLocale(GetParam())); }
  void TearDown() override { platform::CollateSetLocale("root"); }
};

TEST_P(EightBitTexts, SearchAndRecordsAgreeOnWhatIsTheSameText) {
  TempLog log(Line("http://www.example.fr/caf\xE9", 100) + Line("http://www.example.fr/CAF\xC9", 10) +
              Line("http://www.example.fr/caf\xC3\xA9", 1) + Line("http://www.example.fr/caf\xE8", 1000));
  LogModel model;
  model.RestoreModes(0, 0, 0);
  model.Load(kFormatSquid, log.Path());
  EXPECT_EQ(model.RecordCount(), 3) << "caf\\xE9 and CAF\\xC9 are one request; UTF-8 and caf\\xE8 others";
  struct Search {
    const char* text;
    std::set<std::string> urls;  // the first occurrence of each record found
    uint64_t requests;
  } searches[] = {
      {"caf\xC3\xA9", {"caf\xE9", "caf\xC3\xA9"}, 3},  // typed é: both encodings, both letter cases
      {"CAF\xC3\x89", {"caf\xE9", "caf\xC3\xA9"}, 3},  // typed É: the same
      {"caf\xC3\xA8", {"caf\xE8"}, 1},
  };
  for (const Search& s : searches) {
    SCOPED_TRACE(s.text);
    model.SetMatchText(platform::FoldCase(s.text, std::strlen(s.text)));
    std::set<std::string> urls;
    uint64_t requests = 0;
    for (int i = 0; i < model.ShownCount(); ++i) {
      urls.insert(std::string(model.Row(i).url));
      requests += model.Row(i).requests;
      // Every record found is one whose every text the search finds.
      EXPECT_TRUE(ContainsNoCase(model.Row(i).url, model.MatchText()));
    }
    EXPECT_EQ(urls, s.urls);
    EXPECT_EQ(requests, s.requests);
  }
  // Each of the two records ignoring case gathers exactly the lines the search takes for it.
  model.SetMatchText("");
  int64_t latin = 0;
  for (int i = 0; i < model.ShownCount(); ++i)
    if (model.Row(i).url == "caf\xE9") latin = model.Row(i).size;
  EXPECT_EQ(latin, 110);
}

INSTANTIATE_TEST_SUITE_P(Locales, EightBitTexts, testing::Values("root", "fr_FR", "ru_RU"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---- sums past 64 bits --------------------------------------------------------------

TEST(SizeSums, SumsHoldAtTheLimitInsteadOfWrapping) {
  const std::string max = "9223372036854775807";
  // One request three times, and three requests: 2^63 - 1, 2^63 - 1 and 2 bytes.
  TempLog same(Line("http://a.example/x", INT64_MAX) + Line("http://a.example/x", INT64_MAX) +
               Line("http://a.example/x", 2));
  TempLog apart(Line("http://a.example/x", INT64_MAX) + Line("http://a.example/y", INT64_MAX) +
                Line("http://a.example/z", 2));
  for (const TempLog* log : {&same, &apart}) {
    SCOPED_TRACE(log == &same ? "one record" : "three records");
    LogModel model;
    model.RestoreModes(0, 0, 0);
    model.Load(kFormatSquid, log->Path());
    EXPECT_EQ(model.TotalSize(), INT64_MAX);
    EXPECT_TRUE(SizeAtLimit(model.TotalSize()));
    EXPECT_EQ(model.SizeText(), "9,223,372,036,854,775,807 or more");
    for (int i = 0; i < model.ShownCount(); ++i) EXPECT_GE(model.Row(i).size, 2);
    // Collapsed and in the trees the sums hold too.
    model.SetCollapse(gkSite);
    ASSERT_EQ(model.ShownCount(), 1);
    EXPECT_EQ(model.Row(0).size, INT64_MAX);
    Names* site = model.GroupTree(gkSite).Find("http://a.example");
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->object.loaded, INT64_MAX);
  }
  // Below the limit nothing changes and nothing is noted.
  TempLog small(Line("http://a.example/x", INT64_MAX - 3) + Line("http://a.example/y", 2));
  LogModel model;
  model.RestoreModes(0, 0, 0);
  model.Load(kFormatSquid, small.Path());
  EXPECT_EQ(model.TotalSize(), INT64_MAX - 1);
  EXPECT_EQ(model.SizeText(), "9,223,372,036,854,775,806");
  EXPECT_EQ(AddSizes(INT64_MIN, -1), INT64_MIN);
  EXPECT_EQ(AddSizes(-5, 3), -2);
}

// ---- URLs kept whole ------------------------------------------------------------------

TEST(WholeUrls, UrlsThatDifferAfterTheirFirstTwoKilobytesAreTwoRows) {
  const std::string common(2047, 'p');
  TempLog log(Line("http://a.example/" + common + "A", 1) + Line("http://a.example/" + common + "B", 2) +
              Line("http://a.example/" + common + "A", 4));
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "every core" : "one pass");
    LogModel model;
    LoadOptions options;
    options.chunked = chunked;
    options.chunkedFrom = 0;
    model.SetLoadOptions(options);
    model.RestoreModes(0, 0, 0);
    model.Load(kFormatSquid, log.Path());
    ASSERT_EQ(model.RecordCount(), 2);
    std::set<std::string> urls;
    for (int i = 0; i < 2; ++i) {
      urls.insert(model.StoreRecord(i).url.Text());
      EXPECT_EQ(model.Row(i).url.size(), common.size() + 1);
      EXPECT_EQ(model.Row(i).size, model.Row(i).url.back() == 'A' ? 5 : 2);
    }
    EXPECT_EQ(urls, (std::set<std::string>{common + "A", common + "B"}));
  }
}

// ---- line ends on every core -----------------------------------------------------------

// Lines ended by a carriage return alone, a NUL, a carriage return before a
// line feed, and lines longer than a record, cut into chunks anywhere: the
// same model as one pass gives.
TEST(LineEnds, EveryCoreReadsTheLinesOnePassReads) {
  std::string text;
  const char* ends[] = {"\r", "\n", "\r\n"};
  const std::string nul(1, '\0');
  for (int i = 0; i < 3000; ++i) {
    std::string line = Line("http://s" + std::to_string(i % 37) + ".example/" + std::to_string(i), 1 + i % 5,
                            "10.0.0." + std::to_string(i % 11), i % 7 ? "HIER_DIRECT/1.2.3.4" : "HIER_NONE/-");
    line.pop_back();
    const int kind = i % 4;
    text += line + (kind == 3 ? nul : std::string(ends[kind]));
    if (i % 500 == 250) text += std::string(size_t(kSquidPieceSize) + 321, 'x') + "\n";  // two pieces
  }
  TempLog log(text);
  LogModel one;
  LoadOptions sequential;
  sequential.chunked = false;
  one.SetLoadOptions(sequential);
  one.RestoreModes(0, 0, 0);
  ReadResult a = one.Load(kFormatSquid, log.Path());
  EXPECT_EQ(a.counts.read, 3000 + 6 * 2);
  const std::string want = ModelSnapshot(one);
  for (size_t chunk : {size_t(1), size_t(333), size_t(4096), size_t(65537)}) {
    SCOPED_TRACE(chunk);
    LogModel many;
    LoadOptions chunked;
    chunked.chunkedFrom = 0;
    chunked.chunks.chunkBytes = chunk;
    chunked.chunks.threads = 3;
    many.SetLoadOptions(chunked);
    many.RestoreModes(0, 0, 0);
    ReadResult b = many.Load(kFormatSquid, log.Path());
    EXPECT_EQ(b.counts, a.counts) << FormatLineCounts(b.counts);
    EXPECT_EQ(ModelSnapshot(many), want);
  }
}

}  // namespace
