// Filter expressions KIND=VALUE read into typed values: a table of good and
// bad values per kind, what the typed values match, and today's --filter
// (site, address, date) read the same way as the command line reads it now.
#include "FilterSpec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FilterSpecTest, GoodValuesOfEveryKind) {
  struct Row {
    const char* expression;
    FilterKind kind;
    const char* text;  // the canonical value
  } rows[] = {
      {"site=http://www.example.com", FilterKind::fkSite, "http://www.example.com"},
      {"site=HTTP://OTHER.ORG", FilterKind::fkSite, "HTTP://OTHER.ORG"},
      {"site=a=b", FilterKind::fkSite, "a=b"},
      {"site=", FilterKind::fkSite, ""},
      {"address=10.0.0.5", FilterKind::fkAddress, "10.0.0.5"},
      {"address=::1", FilterKind::fkAddress, "::1"},
      {"user=alice", FilterKind::fkUser, "alice"},
      {"user=-", FilterKind::fkUser, "-"},
      {"user=John%20Smith", FilterKind::fkUser, "John%20Smith"},
      {"date=06-03-2024", FilterKind::fkDate, "06-03-2024"},
      {"date=06/03/2024", FilterKind::fkDate, "06-03-2024"},
      {"date=06-03-24", FilterKind::fkDate, "06-03-1924"},
      {"date=06-03-08", FilterKind::fkDate, "06-03-2008"},
      {"date=2024-03-06", FilterKind::fkDate, "06-03-2024"},
      {"date=29-02-2024", FilterKind::fkDate, "29-02-2024"},
      {"day=2000-02-29", FilterKind::fkDate, "29-02-2000"},
      {"hour=2024-03-06 08", FilterKind::fkHour, "06-03-2024 08"},
      {"hour=06-03-2024 23", FilterKind::fkHour, "06-03-2024 23"},
      {"hour=2024-03-06 0", FilterKind::fkHour, "06-03-2024 00"},
      {"hourofday=08", FilterKind::fkHourOfDay, "08"},
      {"hourofday=8", FilterKind::fkHourOfDay, "08"},
      {"hourofday=0", FilterKind::fkHourOfDay, "00"},
      {"hourofday=23", FilterKind::fkHourOfDay, "23"},
      {"result=TCP_DENIED", FilterKind::fkResult, "TCP_DENIED"},
      {"result=tcp_mem_hit", FilterKind::fkResult, "TCP_MEM_HIT"},
      {"result=NONE_NONE", FilterKind::fkResult, "NONE_NONE"},
      {"result=TCP_CF_NEGATIVE_NEGATIVE_ABORTED", FilterKind::fkResult, "TCP_CF_NEGATIVE_NEGATIVE_ABORTED"},
      {"result=denied", FilterKind::fkResult, "denied"},
      {"result=HIT", FilterKind::fkResult, "hit"},
      {"result=unknown", FilterKind::fkResult, "unknown"},
      {"status=404", FilterKind::fkStatus, "404"},
      {"status=000", FilterKind::fkStatus, "000"},
      {"status=0", FilterKind::fkStatus, "000"},
      {"status=4xx", FilterKind::fkStatus, "4xx"},
      {"status=5XX", FilterKind::fkStatus, "5xx"},
      {"status=other", FilterKind::fkStatus, "other"},
      {"domain=example.co.uk", FilterKind::fkDomain, "example.co.uk"},
      {"domain=Example.CO.UK.", FilterKind::fkDomain, "example.co.uk"},
      {"domain=b\xC3\xBC" "cher.de", FilterKind::fkDomain, "xn--bcher-kva.de"},
      {"domain=xn--bcher-kva.de", FilterKind::fkDomain, "xn--bcher-kva.de"},
      {"domain=localhost", FilterKind::fkDomain, "localhost"},
      {"domain=10.0.0.1", FilterKind::fkDomain, "10.0.0.1"},
      {"domain=2001:db8::1", FilterKind::fkDomain, "[2001:db8::1]"},
      {"domain=alice.github.io", FilterKind::fkDomain, "alice.github.io"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    FilterSpec f;
    ASSERT_EQ(ParseFilter(row.expression, "--filter", false, f), "");
    EXPECT_EQ(f.kind, row.kind);
    EXPECT_EQ(f.text, row.text);
    EXPECT_FALSE(f.exclude);
    // The canonical text reads back as the same filter.
    FilterSpec again;
    ASSERT_EQ(ParseFilter(FilterText(f), "--exclude", true, again), "") << FilterText(f);
    EXPECT_EQ(again.kind, f.kind);
    EXPECT_EQ(again.text, f.text);
    EXPECT_TRUE(again.exclude);
    EXPECT_EQ(again.byClass, f.byClass);
    EXPECT_EQ(again.status, f.status);
    EXPECT_EQ(again.hour, f.hour);
    EXPECT_EQ(TimeInfo::Compare(again.time, f.time, false), 0);
  }
}

TEST(FilterSpecTest, BadValuesSayWhatIsWanted) {
  struct Row {
    const char* expression;
    const char* error;
  } rows[] = {
      {"site", "--filter takes KIND=VALUE, KIND one of site, address, date, user, result, status, hour, hourofday, domain"},
      {"", "--filter takes KIND=VALUE"},
      {"=x", "--filter takes KIND=VALUE"},
      {"Site=x", "--filter takes KIND=VALUE"},
      {"url=x", "--filter takes KIND=VALUE"},
      {"user=", "--filter user= takes a user name (\"-\" for none)"},
      {"date=", "--filter date= takes a day as DD-MM-YYYY or YYYY-MM-DD"},
      {"date=31-02-2024", "--filter date= takes a day as DD-MM-YYYY or YYYY-MM-DD"},
      {"date=29-02-2023", "--filter date= takes a day"},
      {"date=2024-02-30", "--filter date= takes a day"},
      {"date=06-03-2024 08", "--filter date= takes a day"},
      {"date=06-03-2024 ", "--filter date= takes a day"},
      {"date=6-3-2024", "--filter date= takes a day"},
      {"date=2024-3-6", "--filter date= takes a day"},
      {"date=32-01-2024", "--filter date= takes a day"},
      {"date=yesterday", "--filter date= takes a day"},
      {"hour=2024-03-06", "--filter hour= takes a day and an hour: DD-MM-YYYY HH or YYYY-MM-DD HH"},
      {"hour=2024-03-06 24", "--filter hour= takes a day and an hour"},
      {"hour=2024-03-06 08:00", "--filter hour= takes a day and an hour"},
      {"hour=2024-13-06 08", "--filter hour= takes a day and an hour"},
      {"hour=08", "--filter hour= takes a day and an hour"},
      {"hourofday=24", "--filter hourofday= takes an hour of the day, 0 to 23"},
      {"hourofday=-1", "--filter hourofday= takes an hour of the day"},
      {"hourofday=008", "--filter hourofday= takes an hour of the day"},
      {"hourofday=", "--filter hourofday= takes an hour of the day"},
      {"hourofday=8am", "--filter hourofday= takes an hour of the day"},
      {"result=", "--filter result= takes a result code (TCP_DENIED) or a class: hit, miss, denied, tunnel, error, unknown"},
      {"result=deny", "--filter result= takes a result code"},
      {"result=TCP_DENIED/403", "--filter result= takes a result code"},
      {"result=HTTP_OK", "--filter result= takes a result code"},
      {"status=", "--filter status= takes a status (404) or a class: 1xx, 2xx, 3xx, 4xx, 5xx, 000, other"},
      {"status=4x", "--filter status= takes a status"},
      {"status=1000", "--filter status= takes a status"},
      {"status=-1", "--filter status= takes a status"},
      {"status=ok", "--filter status= takes a status"},
      {"domain=", "--filter domain= takes a registrable domain (example.co.uk)"},
      {"domain=www.example.co.uk", "--filter domain= takes a registrable domain: www.example.co.uk is in example.co.uk"},
      {"domain=a..b", "--filter domain= takes a registrable domain (example.co.uk)"},
      {"domain=exa mple.com", "--filter domain= takes a registrable domain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    FilterSpec f;
    f.text = "untouched";
    const std::string error = ParseFilter(row.expression, "--filter", false, f);
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(f.text, "untouched") << "a bad value leaves the filter as it was";
  }
  FilterSpec f;
  EXPECT_EQ(ParseFilter("status=x", "--exclude", true, f).rfind("--exclude status= takes", 0), 0u);
}

TEST(FilterSpecTest, TypedValuesMatchTheirLines) {
  auto parse = [](const char* expression) {
    FilterSpec f;
    EXPECT_EQ(ParseFilter(expression, "--filter", false, f), "") << expression;
    return f;
  };
  TimeInfo at;
  at.year = 2024, at.month = 3, at.day = 6, at.hour = 8, at.minute = 59, at.second = 59;
  TimeInfo nextHour = at;
  nextHour.hour = 9, nextHour.minute = 0, nextHour.second = 0;
  TimeInfo otherDay = at;
  otherDay.day = 7;

  EXPECT_TRUE(parse("date=06-03-2024").MatchesTime(at));
  EXPECT_TRUE(parse("date=2024-03-06").MatchesTime(nextHour));
  EXPECT_FALSE(parse("date=06-03-2024").MatchesTime(otherDay));
  EXPECT_FALSE(parse("date=06-03-2024").MatchesTime(TimeInfo()));
  EXPECT_TRUE(parse("hour=2024-03-06 08").MatchesTime(at));
  EXPECT_FALSE(parse("hour=2024-03-06 08").MatchesTime(nextHour));
  EXPECT_FALSE(parse("hour=2024-03-06 08").MatchesTime(otherDay));
  EXPECT_TRUE(parse("hourofday=8").MatchesTime(at));
  EXPECT_TRUE(parse("hourofday=8").MatchesTime(otherDay));
  EXPECT_FALSE(parse("hourofday=8").MatchesTime(nextHour));

  EXPECT_TRUE(parse("result=TCP_DENIED").MatchesResult("TCP_DENIED/407"));
  EXPECT_TRUE(parse("result=tcp_denied").MatchesResult("TCP_DENIED:HIER_NONE"));
  EXPECT_FALSE(parse("result=TCP_DENIED").MatchesResult("TCP_DENIED_REPLY/403"));
  EXPECT_FALSE(parse("result=TCP_MISS").MatchesResult("TCP_MISS_ABORTED/000"));
  EXPECT_TRUE(parse("result=denied").MatchesResult("TCP_DENIED_REPLY/403"));
  EXPECT_TRUE(parse("result=hit").MatchesResult("TCP_REFRESH_UNMODIFIED/304"));
  EXPECT_TRUE(parse("result=tunnel").MatchesResult("TCP_MISS/200", "CONNECT"));
  EXPECT_FALSE(parse("result=tunnel").MatchesResult("TCP_MISS/200", "GET"));
  EXPECT_TRUE(parse("result=error").MatchesResult("NONE_NONE/000"));

  EXPECT_TRUE(parse("status=404").MatchesStatus(404));
  EXPECT_FALSE(parse("status=404").MatchesStatus(403));
  EXPECT_TRUE(parse("status=4xx").MatchesStatus(403));
  EXPECT_FALSE(parse("status=4xx").MatchesStatus(503));
  EXPECT_TRUE(parse("status=000").MatchesStatus(0));
  EXPECT_TRUE(parse("status=other").MatchesStatus(600));

  EXPECT_TRUE(parse("site=HTTP://OTHER.ORG").MatchesText("http://other.org"));
  EXPECT_FALSE(parse("site=http://other.org").MatchesText("http://other.org:8080"));
  EXPECT_TRUE(parse("user=Alice").MatchesText("alice"));
  EXPECT_TRUE(parse("site=caf\xE9").MatchesText("CAF\xC9")) << "an 8-bit byte's capital and small letter are one";
  EXPECT_FALSE(parse("site=caf\xE9").MatchesText("caf\xC3\xA9")) << "never the UTF-8 letter";
  EXPECT_TRUE(parse("domain=example.co.uk").MatchesText("example.co.uk"));
  EXPECT_FALSE(parse("domain=example.co.uk").MatchesText("EXAMPLE.co.uk")) << "domains are compared canonical";
}

// Today's --filter, as the command line reads it: the kind (gkSite,
// gkAddress, gkDate) and the value it looks for among the filter values.
struct Today {
  bool ok = false;
  int groupMode = 0;
  std::string value;
};

Today TodaysFilter(const std::string& f) {
  Today t;
  const size_t eq = f.find('=');
  if (eq == std::string::npos) return t;
  const std::string kind = f.substr(0, eq);
  t.groupMode = kind == "site" ? gkSite : kind == "address" ? gkAddress : kind == "date" ? gkDate : 0;
  if (t.groupMode == 0) return t;
  t.value = f.substr(eq + 1);
  if (t.groupMode == gkDate) {
    TimeInfo day;
    if (t.value.find(' ') != std::string::npos || !day.Parse(t.value.c_str())) return t;
    t.value = day.Format(nullptr, 0, "%d-%m-%Y");
  }
  t.ok = true;
  return t;
}

TEST(FilterSpecTest, TodaysFiltersReadAsTheyAreReadNow) {
  // Every value today's filter takes means the same; the new parser takes
  // more (the new kinds, days as YYYY-MM-DD) and refuses days that do not
  // exist, which today's filter took and never found.
  const char* expressions[] = {
      "site=http://srv",   "site=HTTP://OTHER.ORG", "site=",           "site=a=b",        "site= x",
      "address=10.0.0.5",  "address=",             "date=04-01-2008", "date=04/01/2008", "date=4-01-2008",
      "date=04-01-08",     "date=04-01-99",        "date=04-1-2008",  "date=04-01-2008 10", "date=",
      "date=31-12-1999",   "date=04-01/2008",      "date=04-01-2008x", "sites=x",          "site",
      "date=2008-01-04",   "date=31-02-2008",      "date=00-01-2008", "date=04-13-2008", "=x",
  };
  for (const char* e : expressions) {
    SCOPED_TRACE(e);
    const Today today = TodaysFilter(e);
    FilterSpec f;
    const std::string error = ParseFilter(e, "--filter", false, f);
    if (today.ok) {
      if (std::string(e) == "date=31-02-2008") {
        EXPECT_NE(error, "") << "a day that does not exist is refused";
        continue;
      }
      ASSERT_EQ(error, "");
      EXPECT_EQ(FilterGroupKind(f.kind), today.groupMode);
      EXPECT_EQ(f.text, today.value);
    } else if (std::string(e) == "date=2008-01-04") {
      EXPECT_EQ(error, "");
      EXPECT_EQ(f.text, "04-01-2008");
    } else {
      EXPECT_NE(error, "");
      EXPECT_EQ(error.rfind("--filter", 0), 0u);
      // Today's error texts begin the same way.
      if (std::string(e).rfind("date=", 0) == 0) EXPECT_EQ(error.rfind("--filter date= takes a day", 0), 0u) << error;
      else EXPECT_EQ(error.rfind("--filter takes", 0), 0u) << error;
    }
  }
}

TEST(FilterSpecTest, KindNamesGoBothWays) {
  for (int i = 0; i < kFilterKindCount; ++i) {
    FilterKind back;
    ASSERT_TRUE(FilterKindFromName(FilterKindName(FilterKind(i)), back));
    EXPECT_EQ(int(back), i);
  }
  FilterKind k;
  EXPECT_TRUE(FilterKindFromName("day", k));
  EXPECT_EQ(k, FilterKind::fkDate);
  EXPECT_FALSE(FilterKindFromName("DATE", k));
  EXPECT_EQ(FilterGroupKind(FilterKind::fkUser), 0);
}

}  // namespace
