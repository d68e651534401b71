// The traffic series held to an independent count (tests/app/model/
// traffic_model.py, in Python) of Squid logs written here around the days the
// clocks change and of the real logs; the buckets' shape on those days; the
// choice of unit; groups summed beforehand; times no clock shows.
#include "TrafficSeries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets TZ for one test and puts the old value back.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

struct TempDir {
  TempDir() {
    char name[] = "/tmp/qrlog-traffic-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// One line as Squid writes it in its native format.
struct SquidLine {
  int64_t time;
  int millis;
  const char* result;  // "TCP_MISS/200"
  int64_t bytes;
  const char* user;
};

std::string Format(const SquidLine& l) {
  char line[400];
  snprintf(line, sizeof line, "%" PRId64 ".%03d %6d 10.0.0.%d %s %" PRId64 " GET http://site%d.example/p - %s/- text/html\n",
           l.time, l.millis, int(l.bytes % 900), int(l.time % 200), l.result, l.bytes, int(l.time % 7),
           std::strstr(l.result, "HIT") ? "HIER_NONE" : "HIER_DIRECT");
  return line;
}

void WriteLog(const fs::path& path, const std::vector<SquidLine>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const SquidLine& l : lines) out << Format(l);
}

// The lines of a native log as the model will hand them over: whole UTC
// seconds, bytes, a hit when the result names one.
TrafficColumns ReadColumns(const std::vector<fs::path>& paths) {
  TrafficColumns columns;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string time, elapsed, host, result, bytes;
      if (!(fields >> time >> elapsed >> host >> result >> bytes)) continue;
      char* end = nullptr;
      const long long seconds = strtoll(time.c_str(), &end, 10);
      if (end == time.c_str() || (*end && *end != '.')) continue;
      const long long size = strtoll(bytes.c_str(), &end, 10);
      if (end == bytes.c_str() || *end) continue;
      const std::string code = result.substr(0, result.find('/'));
      columns.AddLine(seconds, size, code.find("HIT") != std::string::npos);
    }
  }
  return columns;
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

bool HavePython() { return !Shell("command -v python3").empty(); }

// What the model script prints, and the same lines made from a series.
struct Counts {
  std::map<std::string, std::string> buckets;  // "UNIT KEY" -> "START REQUESTS BYTES HITS"
  std::vector<std::string> heat, total;
};

// The model's counts of the logs together, or (each) of each log alone.
std::vector<Counts> RunModel(const std::string& zone, const std::vector<fs::path>& paths, bool each) {
  std::string command = "TZ='" + zone + "' python3 '" QRLOG_TRAFFIC_MODEL "'";
  if (each) command += " --each";
  for (const fs::path& p : paths) command += " '" + p.string() + "'";
  std::istringstream out(Shell(command));
  std::vector<Counts> all(each ? 0 : 1);
  std::string line;
  while (std::getline(out, line)) {
    std::istringstream in(line);
    std::string kind, unit, key;
    in >> kind;
    if (kind == "log") all.emplace_back();
    if (all.empty()) continue;
    Counts& counts = all.back();
    if (kind == "bucket") {
      in >> unit >> key;
      std::string rest;
      std::getline(in, rest);
      counts.buckets[unit + " " + key] = rest.substr(1);
    } else if (kind == "heat") {
      counts.heat.push_back(line);
    } else if (kind == "total") {
      counts.total.push_back(line);
    }
  }
  return all;
}

std::string KeyOf(const TrafficSeries& s, const TrafficBucket& b) {
  const CivilTime t = CivilFromSeconds(b.local);
  std::string key = FormatCivil(t);
  if (s.unit == TrafficUnit::tuMinute || s.unit == TrafficUnit::tuHour) {
    key[10] = 'T';
    return key + FormatOffset(b.offset);
  }
  return key.substr(0, 10);
}

void AddSeries(Counts& counts, const TrafficSeries& s) {
  const bool fine = s.unit == TrafficUnit::tuMinute || s.unit == TrafficUnit::tuHour;
  for (const TrafficBucket& b : s.buckets) {
    if (!b.requests) continue;
    counts.buckets[std::string(UnitName(s.unit)) + " " + KeyOf(s, b)] =
        (fine ? std::string("-") : std::to_string(b.start)) + " " + std::to_string(b.requests) + " " +
        std::to_string(b.bytes) + " " + std::to_string(b.hits);
  }
}

void AddWeek(Counts& counts, const TrafficData& d) {
  for (int w = 0; w < 7; ++w)
    for (int h = 0; h < 24; ++h)
      if (d.week.requests[w][h])
        counts.heat.push_back("heat " + std::to_string(w) + " " + std::to_string(h) + " " +
                              std::to_string(d.week.requests[w][h]) + " " + std::to_string(d.week.bytes[w][h]) + " " +
                              std::to_string(d.week.hits[w][h]));
  const TrafficSeries& s = d.series;
  counts.total.push_back("total " + std::to_string(s.requests) + " " + std::to_string(s.bytes) + " " +
                         std::to_string(s.hits) + " " + std::to_string(s.first) + " " + std::to_string(s.last));
}

// What must hold of any series: contiguous buckets in time order, each
// named by the local clock at its start, every line inside the bucket
// counted for it, the sums those of the lines.
// exactClock false: over a span of millennia the clock's changes are placed
// roughly and the offsets are not checked.
void CheckShape(const TrafficSeries& s, const TrafficColumns& lines, bool exactClock = true) {
  ASSERT_FALSE(s.buckets.empty());
  for (size_t i = 0; i + 1 < s.buckets.size(); ++i) ASSERT_EQ(s.buckets[i].end, s.buckets[i + 1].start) << "bucket " << i;
  for (const TrafficBucket& b : s.buckets) {
    ASSERT_LE(b.start, b.end);
    if (b.start == b.end) continue;  // a day the clock skips
    // The clock at the start shows the bucket's own name or, where the clock
    // jumps into the middle of a unit, a time inside it.
    const int64_t shown = b.start + b.offset;
    EXPECT_GE(shown, b.local) << KeyOf(s, b);
    if (exactClock) {
      EXPECT_EQ(LocalOffset(b.start), b.offset) << KeyOf(s, b);
    }
  }
  std::vector<uint64_t> requests(s.buckets.size());
  std::vector<int64_t> bytes(s.buckets.size());
  uint64_t total = 0;
  int64_t totalBytes = 0;
  lines.Scan([&](const TrafficChunk& c) {
    for (size_t j = 0; j < c.count; ++j) {
      const int i = s.Find(std::clamp(c.times[j], -kTrafficTimeLimit, kTrafficTimeLimit));
      ASSERT_GE(i, 0) << c.times[j];
      ++requests[size_t(i)];
      bytes[size_t(i)] += c.bytes[j];
      ++total;
      totalBytes += c.bytes[j];
    }
  });
  for (size_t i = 0; i < s.buckets.size(); ++i) {
    EXPECT_EQ(s.buckets[i].requests, requests[i]) << KeyOf(s, s.buckets[i]);
    EXPECT_EQ(s.buckets[i].bytes, bytes[i]) << KeyOf(s, s.buckets[i]);
  }
  EXPECT_EQ(s.requests, total);
  EXPECT_EQ(s.bytes, totalBytes);
}

int64_t Utc(int year, int month, int day, int hour = 0, int minute = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return int64_t(timegm(&t));
}

// Lines every few minutes over hours either side of a moment, the results
// and sizes varying, a few in the same second.
std::vector<SquidLine> LinesAround(int64_t at, int64_t hoursBefore, int64_t hoursAfter, uint64_t seed) {
  static const char* kResults[] = {"TCP_MISS/200", "TCP_HIT/200",    "TCP_MEM_HIT/200", "TCP_DENIED/403",
                                   "TCP_TUNNEL/200", "NONE_NONE/000", "TCP_REFRESH_UNMODIFIED/304"};
  std::mt19937_64 rng(seed);
  std::vector<SquidLine> lines;
  for (int64_t t = at - hoursBefore * 3600; t <= at + hoursAfter * 3600; t += 60 + int64_t(rng() % 600)) {
    const int repeat = rng() % 8 == 0 ? 3 : 1;
    for (int r = 0; r < repeat; ++r)
      lines.push_back({t, int(rng() % 1000), kResults[rng() % 7], int64_t(rng() % 200000), "-"});
  }
  // The seconds either side of the moment itself.
  for (int64_t t : {at - 1, at, at + 1}) lines.push_back({t, 0, "TCP_HIT/200", 1000, "-"});
  return lines;
}

struct ZoneCase {
  const char* zone;
  int64_t at;  // a change of the clock (UTC)
  const char* what;
};

std::vector<ZoneCase> ZoneCases() {
  return {
      {"UTC", Utc(2025, 12, 31, 23, 30), "a new year inside a week"},
      {"Europe/Berlin", Utc(2025, 3, 30, 1), "clocks forward at 02:00"},
      {"Europe/Berlin", Utc(2025, 10, 26, 1), "clocks back at 03:00"},
      {"America/New_York", Utc(2025, 11, 2, 6), "clocks back at 02:00"},
      {"Asia/Kolkata", Utc(2025, 6, 1, 18, 30), "half-hour offset, local midnight"},
      {"Australia/Lord_Howe", Utc(2025, 10, 4, 15, 30), "half an hour forward"},
      {"Australia/Lord_Howe", Utc(2025, 4, 5, 15), "half an hour back"},
      {"America/Santiago", Utc(2024, 4, 7, 3), "back from midnight to 23:00"},
      {"America/Santiago", Utc(2024, 9, 8, 4), "forward from midnight to 01:00"},
      {"Pacific/Apia", Utc(2011, 12, 30, 10), "a day left out"},
  };
}

const TrafficUnit kUnits[] = {TrafficUnit::tuMinute, TrafficUnit::tuHour, TrafficUnit::tuDay, TrafficUnit::tuWeek};

// Every unit of a series of the lines of paths, held to the model's count.
// The TZ of zone is set.
void CompareWithModel(const std::vector<fs::path>& paths, size_t maxBuckets, Counts model) {
  const TrafficColumns lines = ReadColumns(paths);
  Counts ours;
  std::set<std::string> made;
  for (TrafficUnit unit : kUnits) {
    TrafficOptions options;
    options.unit = unit;
    options.maxBuckets = maxBuckets;
    const TrafficData d = BuildTraffic(lines, options);
    if (d.series.unit != unit) continue;  // too many buckets for this span
    made.insert(UnitName(unit));
    SCOPED_TRACE(UnitName(unit));
    CheckShape(d.series, lines);
    if (ours.total.empty()) AddWeek(ours, d);
    AddSeries(ours, d.series);
  }
  ASSERT_FALSE(made.empty());
  ASSERT_FALSE(model.total.empty()) << "the model printed nothing";
  // Only the units made are compared.
  for (auto it = model.buckets.begin(); it != model.buckets.end();)
    it = made.count(it->first.substr(0, it->first.find(' '))) ? std::next(it) : model.buckets.erase(it);
  EXPECT_EQ(ours.buckets, model.buckets);
  EXPECT_EQ(ours.heat, model.heat);
  EXPECT_EQ(ours.total, model.total);
}

}  // namespace

TEST(TrafficSeriesTest, LinesAroundEveryKindOfClockChangeGiveTheModelsBuckets) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  TempDir dir;
  uint64_t seed = 1;
  for (const ZoneCase& c : ZoneCases()) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.what);
    const fs::path log = dir.path / ("access-" + std::to_string(seed) + ".log");
    WriteLog(log, LinesAround(c.at, 30, 30, seed++));
    ScopedZone tz(c.zone);
    CompareWithModel({log}, 100000, RunModel(c.zone, {log}, false).at(0));
  }
}

TEST(TrafficSeriesTest, RealLogsGiveTheModelsBuckets) {
  if (!HavePython()) GTEST_SKIP() << "no python3";
  std::vector<fs::path> logs;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(QRLOG_SQUID_REAL_DIR, error))
    if (e.path().extension() == ".log") logs.push_back(e.path());
  if (logs.empty()) GTEST_SKIP() << "real Squid logs not present in " QRLOG_SQUID_REAL_DIR;
  std::sort(logs.begin(), logs.end());
  for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Kolkata", "America/Santiago"}) {
    ScopedZone tz(zone);
    const std::vector<Counts> each = RunModel(zone, logs, true);
    ASSERT_EQ(each.size(), logs.size());
    for (size_t i = 0; i < logs.size(); ++i) {
      SCOPED_TRACE(std::string(zone) + " " + logs[i].filename().string());
      CompareWithModel({logs[i]}, 50000, each[i]);
    }
    SCOPED_TRACE(std::string(zone) + " all logs at once");
    CompareWithModel(logs, 2000, RunModel(zone, logs, false).at(0));
  }
}

// The days and hours of the changes, as the calendar has them.
TEST(TrafficSeriesTest, DaysAndHoursFollowTheLocalClockOnTheDaysItChanges) {
  struct Day {
    const char* zone;
    int year, month, day;
    int64_t length;    // seconds
    int64_t midnight;  // its first second, UTC
  };
  const int64_t h = 3600;
  const Day days[] = {
      {"Europe/Berlin", 2025, 3, 30, 23 * h, Utc(2025, 3, 29, 23)},
      {"Europe/Berlin", 2025, 10, 26, 25 * h, Utc(2025, 10, 25, 22)},
      {"Europe/Berlin", 2025, 10, 27, 24 * h, Utc(2025, 10, 26, 23)},
      {"America/New_York", 2025, 3, 9, 23 * h, Utc(2025, 3, 9, 5)},
      {"Australia/Lord_Howe", 2025, 10, 5, 23 * h + h / 2, Utc(2025, 10, 4, 13, 30)},
      {"America/Santiago", 2024, 4, 6, 25 * h, Utc(2024, 4, 6, 3)},
      {"America/Santiago", 2024, 9, 8, 23 * h, Utc(2024, 9, 8, 4)},  // no midnight: it starts at 01:00
      {"Pacific/Apia", 2011, 12, 30, 0, Utc(2011, 12, 30, 10)},       // left out
  };
  for (const Day& d : days) {
    SCOPED_TRACE(std::string(d.zone) + " " + std::to_string(d.month) + "-" + std::to_string(d.day));
    ScopedZone tz(d.zone);
    TrafficColumns lines;
    // One line at noon UTC of the days before and after.
    lines.AddLine(Utc(d.year, d.month, d.day) - 2 * 86400, 1, false);
    lines.AddLine(Utc(d.year, d.month, d.day) + 2 * 86400, 1, false);
    TrafficOptions options;
    options.unit = TrafficUnit::tuDay;
    const TrafficSeries s = BuildTraffic(lines, options).series;
    CheckShape(s, lines);
    const int64_t local = Utc(d.year, d.month, d.day);  // the date's midnight on the local clock
    auto it = std::find_if(s.buckets.begin(), s.buckets.end(), [&](const TrafficBucket& b) { return b.local == local; });
    ASSERT_NE(it, s.buckets.end());
    EXPECT_EQ(it->start, d.midnight);
    EXPECT_EQ(it->end - it->start, d.length);
  }

  // The hour the clock repeats is two buckets of an hour each; the hour it
  // skips is none.
  ScopedZone tz("Europe/Berlin");
  std::map<std::string, int> named;
  for (int64_t from : {Utc(2025, 10, 25, 20), Utc(2025, 3, 29, 20)}) {
    TrafficColumns lines;
    for (int64_t t = from; t < from + 8 * 3600; t += 600) lines.AddLine(t, 10, false);
    TrafficOptions hours;
    hours.unit = TrafficUnit::tuHour;
    const TrafficSeries s = BuildTraffic(lines, hours).series;
    CheckShape(s, lines);
    EXPECT_EQ(s.buckets.size(), 8u);
    for (const TrafficBucket& b : s.buckets) {
      EXPECT_EQ(b.end - b.start, 3600);
      EXPECT_EQ(b.requests, 6u);
      ++named[FormatCivil(CivilFromSeconds(b.local))];
    }
  }
  EXPECT_EQ(named["2025-10-26 02:00"], 2);
  EXPECT_EQ(named["2025-10-26 01:00"], 1);
  EXPECT_EQ(named.count("2025-03-30 02:00"), 0u);
  EXPECT_EQ(named["2025-03-30 03:00"], 1);
}

TEST(TrafficSeriesTest, TheSpanChoosesTheUnitAndAFineUnitGivesWayToACoarserOne) {
  ScopedZone tz("UTC");
  struct Case {
    int64_t span;
    TrafficUnit unit;
  };
  const Case cases[] = {
      {0, TrafficUnit::tuMinute},          {8 * 3600, TrafficUnit::tuMinute},
      {8 * 3600 + 1, TrafficUnit::tuHour}, {20 * 86400, TrafficUnit::tuHour},
      {20 * 86400 + 1, TrafficUnit::tuDay}, {480 * 86400, TrafficUnit::tuDay},
      {480 * 86400 + 1, TrafficUnit::tuWeek},
  };
  const int64_t start = Utc(2025, 1, 6, 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(UnitForSpan(c.span), c.unit);
    TrafficColumns lines;
    lines.AddLine(start, 5, true);
    lines.AddLine(start + c.span, 7, false);
    const TrafficSeries s = BuildTraffic(lines).series;
    EXPECT_EQ(s.unit, c.unit);
    EXPECT_LE(s.buckets.size(), 500u);
    CheckShape(s, lines);
    EXPECT_EQ(s.hits, 1u);
  }

  // Minutes over a month would be 43,200 buckets: hours are taken (720).
  TrafficColumns month;
  month.AddLine(start, 1, false);
  month.AddLine(start + 30 * 86400, 1, false);
  TrafficOptions minutes;
  minutes.unit = TrafficUnit::tuMinute;
  minutes.maxBuckets = 1000;
  TrafficSeries s = BuildTraffic(month, minutes).series;
  EXPECT_EQ(s.unit, TrafficUnit::tuHour);
  EXPECT_EQ(s.buckets.size(), 721u);
  // Weeks over sixty years in 100 buckets: several weeks each.
  TrafficColumns decades;
  decades.AddLine(Utc(1970, 1, 1), 1, false);
  decades.AddLine(Utc(2030, 1, 1), 1, false);
  TrafficOptions few;
  few.maxBuckets = 100;
  s = BuildTraffic(decades, few).series;
  EXPECT_EQ(s.unit, TrafficUnit::tuWeek);
  EXPECT_GT(s.weeks, 1);
  EXPECT_LE(s.buckets.size(), 100u);
  CheckShape(s, decades);
  for (const TrafficBucket& b : s.buckets) {
    EXPECT_EQ(CivilFromSeconds(b.local).weekday, 0) << "a bucket of weeks starts on a Monday";
    if (&b != &s.buckets.back()) {
      EXPECT_EQ(b.end - b.start, s.weeks * 7 * 86400);
    }
  }
}

TEST(TrafficSeriesTest, GroupsSummedBeforehandCountAsTheirLines) {
  ScopedZone tz("Europe/Berlin");
  TrafficColumns lines, groups;
  const int64_t t0 = Utc(2025, 10, 25, 22);
  for (int i = 0; i < 50; ++i) {
    const int64_t t = t0 + i * 977;
    for (int k = 0; k <= i % 4; ++k) lines.AddLine(t, 100 + i, k == 0);
    groups.AddGroup(t, (100 + i) * (i % 4 + 1), uint64_t(i % 4 + 1), 1);
  }
  // A group of no lines changes nothing but the span.
  groups.AddGroup(t0, 0, 0, 0);
  const TrafficData a = BuildTraffic(lines), b = BuildTraffic(groups);
  ASSERT_EQ(a.series.buckets.size(), b.series.buckets.size());
  for (size_t i = 0; i < a.series.buckets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.series.buckets[i].start, b.series.buckets[i].start);
    EXPECT_EQ(a.series.buckets[i].requests, b.series.buckets[i].requests);
    EXPECT_EQ(a.series.buckets[i].bytes, b.series.buckets[i].bytes);
    EXPECT_EQ(a.series.buckets[i].hits, b.series.buckets[i].hits);
  }
  EXPECT_EQ(a.week.requests, b.week.requests);
  EXPECT_EQ(a.week.bytes, b.week.bytes);
  EXPECT_EQ(a.week.hits, b.week.hits);
  EXPECT_EQ(a.series.hits, 50u);
  EXPECT_DOUBLE_EQ(a.series.buckets[0].HitRatio(),
                   double(a.series.buckets[0].hits) / double(a.series.buckets[0].requests));
}

TEST(TrafficSeriesTest, NoLinesAndTimesNoClockShows) {
  ScopedZone tz("Europe/Berlin");
  TrafficColumns none;
  const TrafficData empty = BuildTraffic(none);
  EXPECT_TRUE(empty.series.buckets.empty());
  EXPECT_EQ(empty.series.requests, 0u);
  EXPECT_EQ(empty.series.Find(0), -1);

  // A log's time may be anything its digits say; the sums stay whole and the
  // buckets few.
  TrafficColumns wild;
  wild.AddLine(INT64_MAX, 1, false);
  wild.AddLine(INT64_MIN, 2, true);
  wild.AddLine(-1, 4, false);
  wild.AddLine(0, 8, false);
  wild.AddLine(Utc(2025, 6, 1), 16, false);
  const TrafficData d = BuildTraffic(wild);
  EXPECT_EQ(d.series.unit, TrafficUnit::tuWeek);
  EXPECT_LE(d.series.buckets.size(), 2000u);
  EXPECT_EQ(d.series.requests, 5u);
  EXPECT_EQ(d.series.bytes, 31);
  EXPECT_EQ(d.series.first, -kTrafficTimeLimit);
  EXPECT_EQ(d.series.last, kTrafficTimeLimit);
  uint64_t inBuckets = 0, inWeek = 0;
  for (const TrafficBucket& b : d.series.buckets) inBuckets += b.requests;
  for (const auto& day : d.week.requests)
    for (uint64_t r : day) inWeek += r;
  EXPECT_EQ(inBuckets, 5u);
  EXPECT_EQ(inWeek, 5u);
  CheckShape(d.series, wild, false);

  // The second before 1970 is 00:59:59 on Thursday, 1 January, in Berlin.
  TrafficColumns epoch;
  epoch.AddLine(-1, 1, false);
  epoch.AddLine(0, 1, false);
  const TrafficData e = BuildTraffic(epoch);
  EXPECT_EQ(e.week.requests[3][0], 1u);
  EXPECT_EQ(e.week.requests[3][1], 1u);
  ASSERT_EQ(e.series.buckets.size(), 2u);
  EXPECT_EQ(FormatCivil(CivilFromSeconds(e.series.buckets[0].local)), "1970-01-01 00:59");
}

TEST(TrafficSeriesTest, CivilTimesAndOffsetsAsText) {
  struct Case {
    int64_t seconds;
    const char* text;
    int weekday;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00:00", 3},
      {-1, "1969-12-31 23:59:59", 2},
      {951782400, "2000-02-29 00:00:00", 1},
      {Utc(2025, 3, 30, 2, 30) + 15, "2025-03-30 02:30:15", 6},
      {-62135596800, "0001-01-01 00:00:00", 0},
  };
  for (const Case& c : cases) {
    const CivilTime t = CivilFromSeconds(c.seconds);
    EXPECT_EQ(FormatCivil(t, true), c.text);
    EXPECT_EQ(t.weekday, c.weekday) << c.text;
  }
  EXPECT_EQ(FormatOffset(3600), "+01:00");
  EXPECT_EQ(FormatOffset(19800), "+05:30");
  EXPECT_EQ(FormatOffset(-12600), "-03:30");
  EXPECT_EQ(FormatOffset(0), "+00:00");
}

TEST(TrafficSeriesTest, ScalesEndAtRoundValuesAboveTheLargest) {
  struct Case {
    double largest;
    bool binary;
    double max, step;
  };
  const double MiB = 1024.0 * 1024;
  const Case cases[] = {
      {0, false, 1, 1},          {1, false, 1, 1},          {7, false, 8, 2},
      {123456, false, 150000, 50000}, {1000, true, 1000, 500},  {5000, true, 6144, 2048},
      {3 * MiB, true, 3 * MiB, MiB},  {3 * MiB + 1, true, 4 * MiB, MiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.largest) + (c.binary ? " binary" : ""));
    const RoundScale s = MakeRoundScale(c.largest, c.binary);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.step, c.step);
    EXPECT_GE(s.max, c.largest);
    EXPECT_LE(s.max / s.step, 8);
  }
}
