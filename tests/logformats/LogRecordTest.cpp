#include "LogRecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ReaderHarness.h"

namespace {

std::string Show(const TimeInfo& t) {
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

TEST(UrlInfoTest, FieldsKeepTheirCapacityMinusOneAndTheUrlWhole) {
  struct Row {
    const char* field;
    int length;
    int kept;
  } rows[] = {{"site", 350, 299}, {"site", 35, 35}, {"url", 3000, 3000}, {"url", 70000, 70000},
              {"url", 0, 0},      {"host", 250, 199}, {"site", 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.field) + " of " + std::to_string(row.length));
    std::string text(size_t(row.length), 'x');
    text.back() = 'y';
    UrlInfo r;
    const char* kept = nullptr;
    int length = -1;
    if (!strcmp(row.field, "site")) {
      r.site = text.c_str();
      kept = r.site.Text();
      length = r.site.Length();
    } else if (!strcmp(row.field, "url")) {
      r.url = text.c_str();
      kept = r.url.Text();
      length = r.url.Length();
    } else {
      r.host = text.c_str();
      kept = r.host.Text();
      length = r.host.Length();
    }
    EXPECT_EQ(length, row.kept);
    EXPECT_EQ(std::string(kept), text.substr(0, size_t(row.kept)));
  }
}

TEST(TimeInfoTest, ParseFollowsTheDateGrammar) {
  struct Row {
    const char* text;
    bool valid;
    const char* want;  // when valid
  } rows[] = {
      {"04-01-2008", true, "2008-01-04 00:00:00"},
      {"04/01/08 10:20", true, "2008-01-04 10:20:00"},
      {"31-12-99 23:59:59", true, "1999-12-31 23:59:59"},
      {"01-01-05", true, "2005-01-01 00:00:00"},
      {"01-01-10", true, "1910-01-01 00:00:00"},
      {"01/02-2008 07", true, "2008-02-01 07:00:00"},
      {"01-01-2008 25:00", true, "2008-01-01 25:00:00"},
      {"01-01-2008 10:20:30 and more", true, "2008-01-01 10:20:30"},
      {"4-01-2008", false, nullptr},
      {"04.01.2008", false, nullptr},
      {"00-01-2008", false, nullptr},
      {"32-01-2008", false, nullptr},
      {"01-13-2008", false, nullptr},
      {"01-00-2008", false, nullptr},
      {"01-01-208", false, nullptr},
      {"01-01-2", false, nullptr},
      {"01-01-20081", false, nullptr},
      {"01-01-2008 7:00", false, nullptr},
      {"01-01-2008 ", false, nullptr},
      {"01-01-2008  07", false, nullptr},
      {"01-01-2008 07:0", false, nullptr},
      {"01-01-2008 07-00", false, nullptr},
      {"01-01-2008 07:00:5", false, nullptr},
      {"", false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    TimeInfo t = Make(2001, 2, 3, 4, 5, 6);
    EXPECT_EQ(t.Parse(row.text), row.valid);
    if (row.valid)
      EXPECT_EQ(Show(t), row.want);
    else
      EXPECT_TRUE(t.IsEmpty()) << Show(t);
  }
  TimeInfo t = Make(2001, 2, 3);
  EXPECT_FALSE(t.Parse(nullptr));
  EXPECT_TRUE(t.IsEmpty());
}

TEST(TimeInfoTest, SecondsConvertThroughLocalTime) {
  ScopedTz tz("Europe/Berlin");
  TimeInfo t = Make(1, 1, 1);
  t.FromTime(0);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(TimeInfo().ToTime(), 0);

  // 4 January 2008 09:20:30 UTC is 10:20:30 in Berlin (winter time); in July
  // the same wall time is two hours ahead of UTC.
  struct Row {
    time_t seconds;
    const char* local;
  } rows[] = {{1199438430, "2008-01-04 10:20:30"}, {1215159630, "2008-07-04 10:20:30"}, {-1, "1970-01-01 00:59:59"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.local);
    t.FromTime(row.seconds);
    EXPECT_EQ(Show(t), row.local);
    time_t out = 0;
    EXPECT_EQ(t.ToTime(&out), row.seconds);
    EXPECT_EQ(out, row.seconds);
  }

  struct tm* shared = Make(2008, 1, 4, 10, 20, 30).ToTm();
  EXPECT_EQ(shared->tm_year, 108);
  EXPECT_EQ(shared->tm_mon, 0);
  EXPECT_EQ(shared->tm_mday, 4);
  EXPECT_EQ(shared->tm_hour, 10);
  EXPECT_EQ(shared->tm_min, 20);
  EXPECT_EQ(shared->tm_sec, 30);
  EXPECT_EQ(shared->tm_isdst, -1);
}

TEST(TimeInfoTest, FormatDefaultsAndBuffers) {
  TimeInfo t = Make(2008, 1, 4, 9, 5, 7);
  EXPECT_STREQ(t.Format(), "04-01-2008 09:05:07");
  char buf[40];
  EXPECT_EQ(t.Format(buf, sizeof buf, "%Y/%m/%d"), buf);
  EXPECT_STREQ(buf, "2008/01/04");
  char tiny[5] = "abcd";
  EXPECT_STREQ(t.Format(tiny, sizeof tiny, nullptr), "");  // does not fit: empty, not garbage
  // The shared buffer is reused by the next call without a buffer.
  const char* first = t.Format();
  Make(2010, 12, 31).Format();
  EXPECT_STREQ(first, "31-12-2010 00:00:00");
}

TEST(TimeInfoTest, CompareAnswersTheFirstDifference) {
  struct Row {
    TimeInfo a, b;
    bool dateOnly;
    int want;
  } rows[] = {
      {Make(2008, 1, 4, 10), Make(2008, 1, 4, 23), true, 0},
      {Make(2008, 1, 4, 10), Make(2008, 1, 4, 23), false, -13},
      {Make(2008, 1, 4), Make(2007, 12, 31), true, 1},
      {Make(2008, 3, 4), Make(2008, 1, 30), false, 2},
      {Make(2008, 1, 4), Make(2008, 1, 9), false, -5},
      {Make(2008, 1, 4, 1, 2, 3), Make(2008, 1, 4, 1, 2, 60), false, -57},
      {Make(2008, 1, 4, 1, 7, 3), Make(2008, 1, 4, 1, 2, 60), false, 5},
      {Make(2008, 1, 4, 1, 2, 3), Make(2008, 1, 4, 1, 2, 3), false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Show(row.a) + " vs " + Show(row.b));
    EXPECT_EQ(TimeInfo::Compare(row.a, row.b, row.dateOnly), row.want);
  }
}

TEST(UrlInfoTest, KeyTextAndSetKeyByKind) {
  UrlInfo r;
  r.site = "http://srv";
  r.host = "10.0.0.5";
  r.time = Make(2008, 1, 4, 10, 20, 30);
  EXPECT_STREQ(KeyText(r, gkSite), "http://srv");
  EXPECT_STREQ(KeyText(r, gkAddress), "10.0.0.5");
  EXPECT_STREQ(KeyText(r, gkDate), "04-01-2008");
  EXPECT_EQ(KeyText(r, 0), nullptr);
  EXPECT_EQ(KeyText(r, 4), nullptr);

  UrlInfo k;
  SetKey(k, gkSite, "site.example\t123 visits");
  EXPECT_STREQ(k.site.Text(), "site.example");
  SetKey(k, gkAddress, "10.1.1.1\tname");
  EXPECT_STREQ(k.host.Text(), "10.1.1.1");
  SetKey(k, gkDate, "04-01-2008\t7");
  EXPECT_EQ(Show(k.time), "2008-01-04 00:00:00");
  SetKey(k, 4, "changed");
  SetKey(k, 0, "changed");
  EXPECT_STREQ(k.site.Text(), "site.example");
  EXPECT_STREQ(k.host.Text(), "10.1.1.1");

  // Only the first 999 characters of the text count: the tab at 1000 is not seen.
  std::string text(999, 'a');
  text += "b\tc";
  SetKey(k, gkSite, text.c_str());
  EXPECT_EQ(k.site.Length(), kSiteCapacity - 1);
  SetKey(k, gkAddress, text.c_str());
  EXPECT_EQ(k.host.Length(), kHostCapacity - 1);
}

uint32_t gTick = 0;
uint32_t FakeTick() { return gTick; }

TEST(PRPeriodTest, FiresOnFirstPollAtOrAfterThePeriod) {
  struct Row {
    uint32_t start;
    const char* name;
  } rows[] = {{1000, "plain"}, {0xFFFFFF00u, "across the tick's wrap"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gTick = row.start;
    PRPeriod period(700, FakeTick);
    std::vector<uint32_t> fired;
    for (uint32_t t = 100; t <= 3000; t += 100) {
      gTick = row.start + t;
      if (period.Elapsed()) fired.push_back(t);
    }
    EXPECT_EQ(fired, (std::vector<uint32_t>{700, 1400, 2100, 2800}));
  }

  // Irregular polls: the next period counts from the poll that fired.
  gTick = 0;
  PRPeriod period(700, FakeTick);
  gTick = 650;
  EXPECT_FALSE(period.Elapsed());
  EXPECT_EQ(period.LastElapsed(), 650u);
  gTick = 950;
  EXPECT_TRUE(period.Elapsed());
  gTick = 1600;
  EXPECT_FALSE(period.Elapsed());
  gTick = 1650;
  EXPECT_TRUE(period.Elapsed());

  period.Free();
  gTick = 100000;
  EXPECT_FALSE(period.Elapsed());
}

TEST(PRPeriodTest, BareRecordNeedsItsTag) {
  PRPeriod::Record r{PRPeriod::kMagic, 0, 0, 10, 0};
  EXPECT_TRUE(PRPeriod::Elapsed(&r, 10));
  EXPECT_EQ(r.start, 10u);
  r.tag = 0;
  EXPECT_FALSE(PRPeriod::Elapsed(&r, 1000));
  EXPECT_EQ(r.start, 10u);
  EXPECT_FALSE(PRPeriod::Elapsed(nullptr, 1000));
  uint32_t tag = PRPeriod::kMagic;
  EXPECT_EQ(std::memcmp(&tag, "PeR", 4), 0);
}

TEST(LogFormatTest, TableListsBrowseThenSquidThenSquidCombined) {
  static_assert(kLogFormatCount == 3);
  EXPECT_STREQ(kLogFormats[kFormatKorvane].name, "Korvane");
  EXPECT_STREQ(kLogFormats[kFormatKorvane].filter, "Korvane log files|browse*.txt");
  EXPECT_EQ(kLogFormats[kFormatKorvane].reader, &ReadBrowseLog);
  EXPECT_STREQ(kLogFormats[kFormatSquid].name, "Squid native");
  EXPECT_STREQ(kLogFormats[kFormatSquid].filter, "Squid native log files|access*.*");
  EXPECT_EQ(kLogFormats[kFormatSquid].reader, &ReadSquidLog);
  EXPECT_STREQ(kLogFormats[kFormatSquidCombined].name, "Squid combined");
  EXPECT_STREQ(kLogFormats[kFormatSquidCombined].filter, "Squid combined log files|access*.*");
  EXPECT_EQ(kLogFormats[kFormatSquidCombined].reader, &ReadSquidCombinedLog);
  // Its mask is the native one's: a name alone reads as native.
  EXPECT_EQ(FormatOfFile("/var/log/squid/access.log"), kFormatSquid);
}

TEST(FileArrayTest, ClearClosesTheOpenStreams) {
  TempFile a("x", "a.log");
  FileArray files;
  auto* open = new FileInfo;
  open->file = fopen(a.path().c_str(), "a");
  ASSERT_NE(open->file, nullptr);
  int fd = fileno(open->file);
  open->name = "a.log";
  auto* failed = new FileInfo;  // could not be created: no stream
  EXPECT_EQ(files.Add(open), 0);
  EXPECT_EQ(files.Add(failed), 1);
  EXPECT_EQ(files.Count(), 2);
  EXPECT_EQ(files[0], open);
  EXPECT_EQ(files[1]->file, nullptr);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  files.Clear();
  EXPECT_EQ(files.Count(), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

}  // namespace
