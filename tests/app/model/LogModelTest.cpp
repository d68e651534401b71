/*
 * Exercises the log list model from raw records to displayed rows. Records go in through
 * OnLogRecord and count as loaded after EndLoad; the checks then read the merged store, the
 * per-key group trees and the rows shown under a sort, filter, collapse or text search. The small
 * helpers build records, join one column of the shown rows into a string, and note what the model
 * reports to its observer. Models start from RestoreModes or from the defaults, and modes are
 * changed step by step, so within a test the order of calls matters: later expectations rest on
 * the modes left by earlier ones.
 */
#include "LogModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Collate.h"
#include "Operation.h"
#include "Questions.h"
#include "StrFuncs.h"

namespace {

// The shared default time lets a test spell out a date just where the date matters. Fields not set
// here keep the values UrlInfo gives them.
UrlInfo Rec(const char* host, const char* site, const char* url, int64_t size, const char* time = "01-03-2008 10:00:00") {
  UrlInfo r;
  r.host = host;
  r.site = site;
  r.url = url;
  r.size = size;
  r.time.Parse(time);
  return r;
}

// Keeps the callbacks in arrival order, so a test can look at the last count announced. It lives
// on the test's stack, so it has to be detached from the model before the test returns.
struct Recorder : LogModelObserver {
  std::vector<int> counts;
  std::vector<std::pair<int, int>> marks;
  std::vector<int> selections;
  void ItemsCountChanged(int count) override { counts.push_back(count); }
  void SortMarkChanged(int oldMode, int newMode) override { marks.emplace_back(oldMode, newMode); }
  void FilterValueSelected(int index) override { selections.push_back(index); }
};

// Joins one column of the shown rows with "|", so one comparison checks both which rows are shown
// and their order. Columns count from 0 as header sections do, while sort modes count from 1: size
// is column 3 here but sort mode 4.
std::string Texts(LogModel& m, int column) {
  std::string out;
  for (int i = 0; i < m.ShownCount(); ++i) {
    RowData r = m.Row(i);
    if (i) out += "|";
    switch (column) {
      case 0: out += std::string(r.site); break;
      case 1: out += std::string(r.url); break;
      case 2: out += std::string(r.host); break;
      case 3: out += std::to_string(r.size); break;
      default: out += r.time.Format(nullptr, 0, "%d-%m-%Y"); break;
    }
  }
  return out;
}

class ModelTest : public testing::Test {
 protected:
  // Zeroes mean no sort, no filter and no collapse, so each test starts from the same plain list.
  void SetUp() override { model.RestoreModes(0, 0, 0); }
  void Load(std::initializer_list<UrlInfo> records) {
    for (const UrlInfo& r : records) model.OnLogRecord(r);
    model.EndLoad();
    // Passes the mode already in force, so the grouping itself does not change.
    model.SetGroup(model.GroupMode());
  }
  LogModel model;
};

}  // namespace

// The first two records differ in letter case and date and merge into one of 100 + 50 = 150 bytes.
// The third has another host, which is part of the key, so it stays separate.
TEST_F(ModelTest, MergeIgnoresCaseKeepsFirstOccurrenceAndSumsSizes) {
  Load({Rec("10.0.0.1", "http://Example.com", "Index.html", 100, "01-03-2008 10:00:00"),
        Rec("10.0.0.1", "http://example.com", "index.HTML", 50, "02-03-2008 11:00:00"),
        Rec("10.0.0.2", "http://example.com", "index.html", 7)});
  ASSERT_EQ(model.RecordCount(), 2);
  UrlInfo first = model.StoreRecord(0);
  EXPECT_STREQ(first.host.Text(), "10.0.0.1");
  EXPECT_STREQ(first.site.Text(), "http://Example.com") << "texts of the first occurrence";
  EXPECT_STREQ(first.url.Text(), "Index.html");
  EXPECT_EQ(first.size, 150);
  EXPECT_EQ(first.time.day, 1) << "date of the first occurrence";
  // The trees count every record, and keys differing in case are different keys.
  Names* upper = model.GroupTree(gkSite).Find("http://Example.com");
  Names* lower = model.GroupTree(gkSite).Find("http://example.com");
  // Stops the test here if a key is absent, since both pointers are dereferenced next.
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(upper->object.visited, 1);
  EXPECT_EQ(lower->object.visited, 2);
  // 50 bytes from the second record plus 7 from the third: the tree groups by site text alone,
  // across hosts.
  EXPECT_EQ(lower->object.loaded, 57);
  EXPECT_EQ(model.GroupTree(gkAddress).Find("10.0.0.1")->object.loaded, 150);
  // The merged record kept 1 March, yet the second line is still counted under its own day.
  EXPECT_EQ(model.GroupTree(gkDate).Find("02-03-2008")->object.visited, 1);
}

// Checks that a second load merges into the store left by the first instead of replacing it or
// appending. One load gives h1 10 + 5 = 15 bytes over two requests, so two loads give 30 bytes and
// four requests.
TEST_F(ModelTest, LoadingTheSameRecordsTwiceDoublesSizesAndCounts) {
  std::vector<UrlInfo> records = {Rec("h1", "http://a", "x", 10), Rec("h2", "http://b", "y", 20),
                                  Rec("h1", "http://a", "x", 5)};
  for (int load = 0; load < 2; ++load) {
    for (const UrlInfo& r : records) model.OnLogRecord(r);
    model.EndLoad();
  }
  ASSERT_EQ(model.RecordCount(), 2);
  EXPECT_EQ(model.StoreRecord(0).size, 30);
  EXPECT_EQ(model.StoreRecord(1).size, 40);
  EXPECT_EQ(model.GroupTree(gkSite).Find("http://a")->object.visited, 4);
  EXPECT_EQ(model.GroupTree(gkSite).Find("http://a")->object.loaded, 30);
}

// The store must be exactly what merging one record at a time into an array
// kept sorted by CompareRecordKeys gives.
// Pure ASCII texts are ranked by byte keys, others through the collator: both
// must give the one-by-one result.
class StoreMergeTest : public testing::TestWithParam<bool> {};

// Feeds the same random records to the model and to a plain sorted vector, then compares the two
// index by index, so order is checked along with content. The vector lives across the three loads,
// which makes the second and third merge into a store that already has records.
TEST_P(StoreMergeTest, StoreMatchesTheOneByOneSortedMerge) {
  LogModel model;
  model.RestoreModes(0, 0, 0);
  // A fixed seed repeats the same data on each run of one build. The order in which the arguments
  // of Rec draw numbers is up to the compiler, but both sides receive the same record, so the
  // comparison does not depend on it.
  std::mt19937 rng(7);
  const char* hosts[] = {"10.0.0.1", "10.0.0.10", "10.0.0.2", "192.168.1.1", "::1", "Host-A", "host-a"};
  const char* sites[] = {"http://a.com", "http://A.com", "http://b.org", "https://b.org", "http://data.com",
                         "ftp://x", "http://a.com:8080"};
  // There are at most 7 * 7 * 9 = 441 combinations of host, site and URL for 1200 records, so
  // duplicates are certain, within a load and between loads.
  const char* asciiUrls[] = {"", "index.html", "INDEX.html", "a/b/c?d=1", "a/b/c?d=2", "a-b", "a_b", "ab", "Ab"};
  // The literal is split before "e" because a hex escape swallows each hex digit that follows it,
  // and "e" is one.
  const char* mixedUrls[] = {"", "caf\xC3\xA9", "CAF\xC3\x89", "cafe", "stra\xC3\x9F" "e", "strasse", "a-b", "ab", "Ab"};
  const char* const* urls = GetParam() ? mixedUrls : asciiUrls;
  std::vector<UrlInfo> reference;
  for (int load = 0; load < 3; ++load) {
    for (int i = 0; i < 400; ++i) {
      // The shift reaches 23, so sizes go up to 999 * 8388608 = 8380219392, past 32 bits, and the
      // sums must carry that too.
      UrlInfo r = Rec(hosts[rng() % 7], sites[rng() % 7], urls[rng() % 9], int64_t(rng() % 1000) << (rng() % 24));
      // Duplicates mostly get different days, so the time check below can tell whether the first
      // occurrence's date was kept.
      r.time.day = uint16_t(1 + rng() % 28);
      model.OnLogRecord(r);
      // Finds the first reference record not less than r. It is either the record to merge with or
      // the place where inserting r keeps the vector sorted.
      auto at = std::lower_bound(reference.begin(), reference.end(), r, [](const UrlInfo& a, const UrlInfo& b) {
        return LogModel::CompareRecordKeys(a, b) < 0;
      });
      if (at != reference.end() && LogModel::CompareRecordKeys(*at, r) == 0) {
        // Adds the size alone; texts and time stay those of the first occurrence, the same rule
        // the store must follow.
        at->size += r.size;
      } else {
        reference.insert(at, r);
      }
    }
    model.EndLoad();
    // Must be fatal: with a larger store the loop below would read past the end of the reference.
    ASSERT_EQ(model.RecordCount(), int(reference.size())) << "load " << load;
    for (int i = 0; i < model.RecordCount(); ++i) {
      SCOPED_TRACE(i);
      UrlInfo got = model.StoreRecord(i);
      EXPECT_STREQ(got.host.Text(), reference[size_t(i)].host.Text());
      EXPECT_STREQ(got.site.Text(), reference[size_t(i)].site.Text());
      EXPECT_STREQ(got.url.Text(), reference[size_t(i)].url.Text());
      EXPECT_EQ(got.size, reference[size_t(i)].size);
      EXPECT_EQ(TimeInfo::Compare(got.time, reference[size_t(i)].time, false), 0);
    }
    model.SetSortMode(4);  // a display sort between loads must not disturb the next merge
    model.SetSortMode(0);
  }
}

// The parameter switches the URL list alone; hosts and sites are ASCII in both runs.
INSTANTIATE_TEST_SUITE_P(Texts, StoreMergeTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "NonAscii" : "Ascii"; });

// The site tree holds three spellings, and the "do not filter" entry at index 0 makes four values.
// By bytes they run other (4), site.com (2), Site.com (1), so index 2 picks the lower-case
// spelling, and the filter then shows 1 + 2 = 3 bytes.
TEST_F(ModelTest, FilterIgnoresCaseWhileCollapseKeepsIt) {
  Load({Rec("h1", "http://Site.com", "a", 1), Rec("h2", "http://site.com", "b", 2), Rec("h3", "http://other", "c", 4)});
  model.SetGroup(gkSite);
  // Values by loaded bytes, largest first.
  ASSERT_EQ(model.FilterValueCount(), 4);
  EXPECT_STREQ(model.FilterValueText(0), "<do not filter>");
  EXPECT_STREQ(model.FilterValueText(1), "http://other");
  EXPECT_STREQ(model.FilterValueText(2), "http://site.com");
  model.SetGroupItem(2);
  EXPECT_EQ(Texts(model, 2), "h1|h2") << "both spellings of the site match";
  EXPECT_EQ(model.LoadedText(), "3");
  EXPECT_EQ(model.FilteredText(), "2");
  EXPECT_EQ(model.TotalSize(), 3);

  // Drops the filter first, so the collapse works on the three records again.
  model.SetGroup(0);
  model.SetCollapse(gkSite);
  EXPECT_EQ(model.ShownCount(), 3) << "the two spellings form two aggregates";
}

TEST_F(ModelTest, DateFilterValuesAreInDateOrder) {
  // In text order 01-03-2008 would come first and 31-12-2007 last.
  Load({Rec("h", "http://s", "1", 1, "02-01-2008 00:00:00"), Rec("h", "http://s", "2", 1, "01-03-2008 00:00:00"),
        Rec("h", "http://s", "3", 1, "15-02-2008 23:59:59"), Rec("h", "http://s", "4", 1, "31-12-2007 10:00:00")});
  // The four days have equal sizes, so an order by loaded bytes could not produce the sequence
  // expected here.
  model.SetGroup(gkDate);
  ASSERT_EQ(model.FilterValueCount(), 5);
  EXPECT_STREQ(model.FilterValueText(1), "31-12-2007");
  EXPECT_STREQ(model.FilterValueText(2), "02-01-2008");
  EXPECT_STREQ(model.FilterValueText(3), "15-02-2008");
  EXPECT_STREQ(model.FilterValueText(4), "01-03-2008");
  model.SetGroupItem(3);
  EXPECT_EQ(Texts(model, 1), "3") << "the day matches whatever the time of day";
}

// The first and last records share a key and merge to 31 bytes, which leaves records of 31, 20 and
// 10. The data.com aggregate is therefore 31 + 20 = 51 and comes first under the descending size
// sort.
TEST_F(ModelTest, CollapseMergesWholeItemsOnly) {
  Load({Rec("10.0.0.10", "http://data.com", "x", 30), Rec("10.0.0.1", "http://data.com", "y", 20),
        Rec("10.0.0.1", "http://data.co", "z", 10), Rec("10.0.0.10", "http://data.com", "x", 1)});
  // A display sort puts the store in size order, so the pass meets 10.0.0.10 first.
  model.SetSortMode(-4);
  model.SetCollapse(gkSite);
  ASSERT_EQ(model.ShownCount(), 2);
  RowData data = model.Row(0);
  EXPECT_EQ(data.site, "http://data.com");
  EXPECT_EQ(data.host, "10.0.0.10, 10.0.0.1") << "10.0.0.1 is not lost inside 10.0.0.10";
  EXPECT_EQ(data.url, "x\r\ny") << "a repeated item is not added twice";
  EXPECT_EQ(data.size, 51);
  EXPECT_TRUE(data.aggregate);

  model.SetCollapse(gkAddress);
  ASSERT_EQ(model.ShownCount(), 2);
  EXPECT_EQ(model.Row(1).host, "10.0.0.1");
  EXPECT_EQ(model.Row(1).site, "http://data.com, http://data.co") << "a site inside another is still listed";
}

// A URL with a one-digit number has 47 characters and one with two digits 48, so with the
// separators the full list would need 4988 and has to be cut.
TEST_F(ModelTest, AggregateUrlListStopsAt2047Characters) {
  for (int i = 0; i < 100; ++i) {
    std::string url = "page/" + std::to_string(i) + "/" + std::string(40, 'p');
    model.OnLogRecord(Rec("h", "http://s", url.c_str(), 1));
  }
  model.EndLoad();
  model.SetCollapse(gkSite);
  ASSERT_EQ(model.ShownCount(), 1);
  RowData row = model.Row(0);
  EXPECT_EQ(row.url.size(), 2047u);
  // 54 characters cover the first URL (47), the line break (2) and the "page/" that opens the
  // second (5).
  EXPECT_EQ(row.url.substr(0, 54), "page/0/" + std::string(40, 'p') + "\r\npage/");
  // Each record still counts in the size, including those whose URL no longer fits in the list.
  EXPECT_EQ(row.size, 100);
}

// A sort by site, host or date survives a collapse on that same column, and a sort by size
// survives too. The others fall back to 0, because an aggregate has no single value in those
// columns to sort by.
TEST_F(ModelTest, CollapseSwitchesOffSortsOfOtherColumns) {
  struct Case {
    int sort, collapse, expect;
  } cases[] = {
      {3, gkSite, 0}, {1, gkSite, 1}, {-4, gkSite, -4}, {-1, gkAddress, 0}, {3, gkAddress, 3}, {5, gkDate, 5}, {2, gkDate, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sort) + " under collapse " + std::to_string(c.collapse));
    LogModel m;
    // The sort is set while no collapse is active, so it is the later SetCollapse that decides its
    // fate.
    m.RestoreModes(c.sort, 0, 0);
    m.SetCollapse(c.collapse);
    EXPECT_EQ(m.SortMode(), c.expect);
  }
}

// Section n stands for sort mode n + 1, and a negative mode is the descending sort.
TEST_F(ModelTest, HeaderClicksCycleAndRespectTheCollapse) {
  // Repeated clicks: ascending, descending, unsorted; the Url section takes none.
  int expect[] = {1, -1, 0, 1};
  for (int e : expect) {
    model.HeaderSectionClick(0);
    EXPECT_EQ(model.SortMode(), e);
  }
  model.HeaderSectionClick(1);
  EXPECT_EQ(model.SortMode(), 1);
  model.HeaderSectionClick(3);
  EXPECT_EQ(model.SortMode(), 4) << "another section starts ascending";

  model.SetCollapse(gkAddress);
  model.SetSortMode(0);
  // Under an address collapse the site, URL and date sections are ignored, while host (2) and size
  // (3) still answer.
  for (int ignored : {0, 1, 4}) {
    model.HeaderSectionClick(ignored);
    EXPECT_EQ(model.SortMode(), 0) << "section " << ignored;
  }
  model.HeaderSectionClick(2);
  EXPECT_EQ(model.SortMode(), 3);
  model.HeaderSectionClick(3);
  EXPECT_EQ(model.SortMode(), 4);
}

// The sizes are chosen to expose truncation: cut to 32 bits, a, b and c would be 0, 1000 and 1,
// and the ascending order would come out as a, c, b instead of b, c, a.
TEST_F(ModelTest, SortsBySizeAboveFourGiBAndByDate) {
  Load({Rec("a", "http://s", "1", int64_t(5) << 32), Rec("b", "http://s", "2", 1000, "01-01-2009 00:00:00"),
        Rec("c", "http://s", "3", (int64_t(1) << 32) + 1, "31-12-2008 23:59:59")});
  model.SetSortMode(4);
  EXPECT_EQ(Texts(model, 2), "b|c|a");
  model.SetSortMode(-4);
  EXPECT_EQ(Texts(model, 2), "a|c|b");
  // c falls one second before b, but its text begins with 31 and b's with 01, so an order by date
  // text would put them the wrong way round.
  model.SetSortMode(5);
  EXPECT_EQ(Texts(model, 2), "a|c|b");
  model.SetSortMode(-3);
  EXPECT_EQ(Texts(model, 2), "c|b|a");
  model.SetCollapse(gkSite);
  EXPECT_EQ(model.SizeText(), "25,769,804,777") << "six times 4 GiB, plus 1001";
}

TEST_F(ModelTest, RestoringThreeModesCostsOneRebuild) {
  // Uses a new model because SetUp has already called RestoreModes on the fixture's, which would
  // upset the count.
  LogModel m;
  m.RestoreModes(-4, gkSite, gkSite);
  EXPECT_EQ(m.RebuildCount(), 1);
  EXPECT_EQ(m.SortMode(), -4);
  EXPECT_EQ(m.GroupMode(), gkSite);
  EXPECT_EQ(m.CollapseMode(), gkSite);
  m.SetGroup(gkAddress);
  EXPECT_EQ(m.RebuildCount(), 2) << "one change, one rebuild";
}

TEST_F(ModelTest, FilterToRowFollowsTheRowAndMissesGiveAnEmptyView) {
  Load({Rec("h1", "http://a", "1", 1, "01-01-2008 01:00:00"), Rec("h2", "http://b", "2", 2, "02-01-2008 01:00:00")});
  model.SetCollapse(gkDate);
  ASSERT_EQ(model.ShownCount(), 2);
  // The row number refers to the collapsed list, where row 1 is the aggregate for 2 January. After
  // the call the list has one row, so the old row number no longer applies.
  model.FilterToRow(gkDate, 1);
  EXPECT_EQ(model.GroupMode(), gkDate);
  EXPECT_EQ(model.CollapseMode(), gkDate) << "the collapse stays";
  ASSERT_EQ(model.ShownCount(), 1);
  EXPECT_EQ(model.Row(0).host, "h2");

  model.SetCollapse(0);
  // Removes the date filter, so that row 0 below is a row of the full list.
  model.SetGroup(0);
  model.FilterToRow(gkSite, 0);
  EXPECT_STREQ(model.FilterValueText(model.GroupItem()), "http://a");
  EXPECT_EQ(model.ShownCount(), 1);

  // An aggregate's merged site list is no filter value: groupItem -1, and
  // without a collapse nothing is shown.
  model.SetGroup(0);
  model.OnLogRecord(Rec("h1", "http://c", "3", 4));
  model.EndLoad();
  model.SetCollapse(gkAddress);
  // Looks up the h1 aggregate instead of assuming where the collapse puts it.
  int row = model.Row(0).host == "h1" ? 0 : 1;
  ASSERT_EQ(model.Row(row).site, "http://a, http://c");
  model.FilterToRow(gkSite, row);
  EXPECT_EQ(model.GroupItem(), -1);
  EXPECT_EQ(model.ShownCount(), 2) << "no filter is active; the collapse shows every group";
  model.SetCollapse(0);
  EXPECT_EQ(model.ShownCount(), 0);
}

namespace {

// Stands in for the user: stores the question's text in the string passed as the handler's data
// and agrees. That string must outlive the time the handler is installed.
int AnswerYes(void* asked, const QuestionBox& box) {
  static_cast<std::string*>(asked)->assign(box.text);
  return qaYes;
}

}  // namespace

// Breaks off a collapse pass in the middle and checks that the row count announced to the
// observer, the filter selection and the totals agree with what was built up to that point.
TEST_F(ModelTest, TerminatedPassLeavesTheListInLineWithTheShownArray) {
  for (int i = 0; i < 50; ++i) {
    std::string host = "10.0.0." + std::to_string(i);
    model.OnLogRecord(Rec(host.c_str(), "http://s", "u", 10));
  }
  model.EndLoad();
  model.SetGroup(gkSite);
  Recorder recorder;
  // Attached after the load and the grouping, so the recorded counts come from the collapse pass.
  model.SetObserver(&recorder);
  AbortingSink sink;
  sink.at = 20;
  ZOperationSink* previousSink = SetDefaultOperationSink(&sink);
  std::string asked;
  QuestionHook previousQuestion = SetQuestionHandler(AnswerYes, &asked);

  model.SetCollapse(gkAddress);

  // The handler, the sink and the observer all point at locals of this test, so they are put back
  // before the checks: a failing ASSERT returns at once and would leave them dangling.
  SetQuestionHandler(previousQuestion.handler, previousQuestion.data);
  SetDefaultOperationSink(previousSink);
  model.SetObserver(nullptr);
  EXPECT_EQ(asked, "Terminate filtering process ?");
  EXPECT_EQ(model.FilterValueIndex(), 0) << "<do not filter> is selected";
  EXPECT_EQ(model.GroupItem(), 0);
  EXPECT_FALSE(model.Updating());
  ASSERT_FALSE(recorder.counts.empty());
  EXPECT_EQ(recorder.counts.back(), model.ShownCount()) << "never rows past the end of the shown array";
  EXPECT_EQ(model.ShownCount(), 19) << "the aggregates built before the abort";
  // 19 aggregates of 10 bytes each: the total covers what is shown, not the 50 records loaded.
  EXPECT_EQ(model.TotalSize(), 190);
}

// Clearing must reach the store, the group trees and the view alike; anything left in one would
// mix with the next load.
TEST_F(ModelTest, ClearEmptiesStoreTreesAndView) {
  Load({Rec("h", "http://s", "u", 5)});
  model.SetGroup(gkAddress);
  ASSERT_EQ(model.FilterValueCount(), 2);
  model.Clear();
  EXPECT_EQ(model.RecordCount(), 0);
  EXPECT_EQ(model.ShownCount(), 0);
  // The "do not filter" entry remains; the value for the one host is gone.
  EXPECT_EQ(model.FilterValueCount(), 1);
  EXPECT_EQ(model.GroupTree(gkSite).greater, nullptr);
  EXPECT_EQ(model.TotalSize(), 0);
  Load({Rec("h", "http://s", "u", 5)});
  EXPECT_EQ(model.RecordCount(), 1) << "the store works again after a clear";
}

// Times and sizes of every shape come back exactly, whatever the store packs
// them into on the way: odd fields, thousands of days in one load, sizes
// beyond 32 bits and negative ones.
TEST(StoreValuesTest, TimesAndSizesComeBackExactly) {
  LogModel model;
  model.RestoreModes(0, 0, 0);
  std::vector<UrlInfo> expected;
  auto add = [&](const TimeInfo& t, int64_t size) {
    // The running number makes each URL unique, so no two records merge and each time and size can
    // be checked on its own.
    UrlInfo r = Rec("h", "http://s", ("u" + std::to_string(expected.size())).c_str(), size);
    r.time = t;
    expected.push_back(r);
    model.OnLogRecord(r);
  };
  // Fills the fields directly instead of parsing a text, so that values such as month 13 or hour
  // 300 can be built.
  auto time = [](int y, int mo, int d, int h, int mi, int s) {
    TimeInfo t;
    t.year = uint16_t(y), t.month = uint16_t(mo), t.day = uint16_t(d);
    t.hour = uint16_t(h), t.minute = uint16_t(mi), t.second = uint16_t(s);
    return t;
  };
  add(time(2008, 1, 1, 10, 75, 99), 1);         // minutes and seconds past 59, as Parse lets through
  add(time(2008, 13, 300, 300, 0, 0), -1);       // fields past a byte
  add(time(65535, 12, 31, 23, 59, 60), INT32_MIN);  // a leap second
  add(TimeInfo{}, INT32_MAX);
  add(time(2008, 2, 29, 0, 0, 0), int64_t(INT32_MAX) + 1);
  add(time(1970, 1, 1, 0, 0, 1), INT64_MIN);
  add(time(2038, 1, 19, 3, 14, 8), INT64_MAX);
  // For day 4999 this gives 9 June 1913, 07:19:40, and a size of 4999 * 1000003 = 4999014997,
  // which needs more than 32 bits.
  for (int day = 0; day < 5000; ++day) add(time(1900 + day / 365, 1 + day / 31 % 12, 1 + day % 31, day % 24, day % 60, 59 - day % 60), day * 1000003LL);
  model.EndLoad();
  ASSERT_EQ(model.RecordCount(), int(expected.size()));
  // The store returns records in key order, not load order, so the expected list is sorted by the
  // same comparison. Keys are unique, so there are no ties for an unstable sort to shuffle.
  std::sort(expected.begin(), expected.end(),
            [](const UrlInfo& a, const UrlInfo& b) { return LogModel::CompareRecordKeys(a, b) < 0; });
  for (int i = 0; i < model.RecordCount(); ++i) {
    SCOPED_TRACE(i);
    UrlInfo got = model.StoreRecord(i);
    // Fatal, because once the two lists are out of step the remaining comparisons would set
    // unrelated records against each other.
    ASSERT_STREQ(got.url.Text(), expected[size_t(i)].url.Text());
    EXPECT_EQ(got.size, expected[size_t(i)].size);
    const TimeInfo& t = expected[size_t(i)].time;
    EXPECT_TRUE(got.time.year == t.year && got.time.month == t.month && got.time.day == t.day &&
                got.time.hour == t.hour && got.time.minute == t.minute && got.time.second == t.second)
        << got.time.year << "-" << got.time.month << "-" << got.time.day << " " << got.time.hour << ":"
        << got.time.minute << ":" << got.time.second;
    EXPECT_EQ(model.Row(i).requests, 1u);
  }
}

// Besides the scripts, the cases cover restarts and ends of text. In "AAAB" the try at the first A
// fails on its third letter, and "aab" is found from the second A; in "tai" the match for "il"
// runs out of text.
TEST(ContainsNoCase, LettersOfEveryScriptIgnoringCase) {
  struct Case {
    const char* text;
    const char* needle;  // as typed
    bool expect;
  } cases[] = {
      {"http://Example.ORG/x", "EXAMPLE.org", true},
      {"abc", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"aAbB", "ab", true},
      {"xxAy", "AY", true},
      {"AAAB", "aab", true},
      {"aaa", "aab", false},
      {"10.0.0.5", "0.5", true},
      {"tail", "il", true},
      {"tai", "il", false},
      {"\xC3\x84" "B", "\xC3\xA4" "b", true},                                     // ÄB holds äb
      {"http://\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E.example/", "\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE", true},  // КИНО, кино
      {"http://\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.example/", "\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E", true},  // кино, КИНО
      {"http://\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.example/", "\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B", false},  // игры
      {"/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86", true},  // ΣΟΦΙΑ holds σοφ
      {"/caf\xE9", "CAF\xC3\x89", true},   // a Latin-1 byte is the é the list shows
      {"/caf\xE9", "cafe", false},
      {"/caf\xC3\xA9", "e", false},          // é is no e
      {"plain ascii", "\xC3\xA4", false},
  };
  for (const Case& c : cases) {
    // The caller folds the needle, while the text goes in as it is. A needle with capitals has to
    // pass through FoldCase first.
    const std::string needle = platform::FoldCase(c.needle, std::strlen(c.needle));
    EXPECT_EQ(ContainsNoCase(c.text, needle), c.expect) << c.text << " / " << c.needle;
  }
}

// The search ignores letter case in Cyrillic as in ASCII, and finds a byte
// of an 8-bit log by the character the list shows for it.
TEST_F(ModelTest, SearchIgnoresCaseInEveryScript) {
  // The sizes 10, 20 and 30 differ, so the total alone tells which record was found.
  Load({Rec("10.0.0.1", "http://\xD0\xBA\xD0\xB8\xD0\xBD\xD0\xBE.example", "a", 10),  // кино
        Rec("10.0.0.2", "http://\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B.example", "b", 20),  // игры
        Rec("10.0.0.3", "http://old.example", "caf\xE9", 30)});
  model.SetMatchText("\xD0\x9A\xD0\x98\xD0\x9D\xD0\x9E");  // КИНО
  ASSERT_EQ(model.ShownCount(), 1);
  EXPECT_EQ(model.TotalSize(), 10);
  // A new text replaces the previous search and does not narrow it: this record was hidden by the
  // one before. The needle's last letter takes two bytes, while the record holds it as one.
  model.SetMatchText("CAF\xC3\x89");  // CAFÉ
  ASSERT_EQ(model.ShownCount(), 1);
  EXPECT_EQ(model.TotalSize(), 30);
}

// The search keeps the records whose site, URL or host holds the text; the
// collapse, the filter and the totals follow it, and requests sort and sum.
TEST_F(ModelTest, SearchFollowsCollapseAndFilterAndRequestsSort) {
  // The first two lines differ only in the URL's letter case and merge, so five lines make four
  // records; the merged one has 15 bytes and 2 requests.
  Load({Rec("10.0.0.1", "http://a.org", "x/Cat.png", 10), Rec("10.0.0.1", "http://a.org", "x/cat.PNG", 5),
        Rec("10.0.0.2", "http://cats.net", "", 7), Rec("10.0.0.3", "http://b.org", "dog", 100),
        Rec("10.0.0.2", "http://b.org", "dog", 1)});
  ASSERT_EQ(model.ShownCount(), 4);
  model.SetMatchText("CAT");
  EXPECT_EQ(Texts(model, 0), "http://a.org|http://cats.net");
  // 15 bytes from a.org, found by its URL, plus 7 from cats.net, found by its site.
  EXPECT_EQ(model.TotalSize(), 22);
  EXPECT_EQ(model.Row(0).requests, 2u) << "the two lines merged";
  model.SetMatchText("10.0.0.2");
  EXPECT_EQ(Texts(model, 0), "http://b.org|http://cats.net");
  model.SetCollapse(gkSite);
  EXPECT_EQ(model.ShownCount(), 2);
  // The b.org aggregate holds 1 byte, not 101, since the search has already hidden the 100-byte
  // record from 10.0.0.3.
  EXPECT_EQ(model.TotalSize(), 8);
  // An empty text ends the search, so the collapse covers all four records again.
  model.SetMatchText("");
  model.SetSortMode(-6);
  EXPECT_EQ(model.SortMode(), -6) << "requests go with a collapse";
  EXPECT_EQ(Texts(model, 0), "http://a.org|http://b.org|http://cats.net");
  EXPECT_EQ(model.Row(0).requests, 2u);
  EXPECT_EQ(model.Row(1).requests, 2u);
  model.HeaderSectionClick(5);
  EXPECT_EQ(model.SortMode(), 0) << "descending, then unsorted";
  model.HeaderSectionClick(5);
  EXPECT_EQ(model.SortMode(), 6);
  // cats.net has one request and the other two sites have two each. Just the start of the text is
  // compared, so the order of those two is left open.
  EXPECT_EQ(Texts(model, 0).substr(0, 14), "http://cats.ne");
  model.SetCollapse(0);
  model.SetSortMode(6);
  // The merged a.org record is the one with 2 requests, the others have 1, so the ascending sort
  // puts it last of the four.
  EXPECT_EQ(model.Row(3).requests, 2u) << "the store sorts by requests too";
  EXPECT_EQ(model.Row(3).size, 15);
}
