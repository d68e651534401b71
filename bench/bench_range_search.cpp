// The search and the time range on a loaded log: how long each answer takes.
//   bench_range_search FILE [ROUNDS [MORE_FILE]]
// Loads FILE (a Squid log, e.g. the generator's output of 1,000,000 lines)
// and MORE_FILE when given, under a time range of FILE's first day (so that
// the first range timed sorts MORE_FILE's lines in),
// then times, ROUNDS times each (3 by default), the search for a common, a
// rare and an absent text, on the records and collapsed by site, the search
// emptied again, and the time range of one day, of the middle half of the
// span and none, applied to the lines kept in memory. Prints the best and
// the worst round, and the memory the store, its texts and the kept lines hold.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "LogModel.h"

namespace {

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* what, const std::vector<double>& rounds, int rows) {
  std::printf("%-44s best %.3f s  worst %.3f s  rows %d\n", what, *std::min_element(rounds.begin(), rounds.end()),
              *std::max_element(rounds.begin(), rounds.end()), rows);
}

TimeInfo AddSeconds(const TimeInfo& t, time_t seconds) {
  TimeInfo out;
  out.FromTime(t.ToTime() + seconds);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_range_search FILE [ROUNDS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  LogModel model;
  model.RestoreModes(0, 0, 0);
  double load = Seconds([&] { model.Load(-1, path); });
  if (argc > 3) {
    model.SetSortMode(5);
    TimeInfo day = model.Row(0).time;
    model.SetSortMode(0);
    day.hour = day.minute = day.second = 0;
    TimeInfo end = day;
    end.hour = 23;
    end.minute = end.second = 59;
    model.ReloadWithRange(day, end);
    load += Seconds([&] { model.Load(-1, argv[3]); });
    std::printf("%s loaded under a range of one day\n", argv[3]);
  }
  std::printf("load %.3f s: %d records, store, texts and kept lines %.1f MB\n", load, model.RecordCount(),
              double(model.StoreBytes()) / 1048576.0);
  if (model.RecordCount() == 0) return 1;

  // The texts: a piece of the first row's site, one of a rare URL, none.
  const RowData first = model.Row(0);
  std::string common(first.site.substr(first.site.find("://") == std::string_view::npos ? 0 : first.site.find("://") + 3, 3));
  std::string rare(model.Row(model.ShownCount() / 2).url);
  if (rare.size() > 12) rare = rare.substr(rare.size() - 12);
  struct Search {
    const char* name;
    std::string text;
    int collapse;
  } searches[] = {
      {"search a common text", common, 0},
      {"search a rare text", rare, 0},
      {"search an absent text", "no-such-text-here", 0},
      {"search a common text, collapsed by site", common, 1},
      {"search a rare text, collapsed by site", rare, 1},
  };
  for (const Search& s : searches) {
    model.SetCollapse(s.collapse);
    model.SetMatchText("");
    std::vector<double> times;
    int rows = 0;
    for (int r = 0; r < rounds; ++r) {
      times.push_back(Seconds([&] { model.SetMatchText(s.text); }));
      rows = model.ShownCount();
      model.SetMatchText("");
    }
    Report((std::string(s.name) + " \"" + s.text + "\"").c_str(), times, rows);
  }
  model.SetCollapse(0);
  {
    model.SetMatchText(rare);
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
      times.push_back(Seconds([&] { model.SetMatchText(""); }));
      model.SetMatchText(rare);
    }
    model.SetMatchText("");
    Report("search emptied again", times, model.ShownCount());
  }

  // The span of the log: the earliest and the latest time.
  model.SetSortMode(5);
  const TimeInfo earliest = model.Row(0).time, latest = model.Row(model.ShownCount() - 1).time;
  model.SetSortMode(0);
  const time_t span = latest.ToTime() - earliest.ToTime();
  struct Range {
    const char* name;
    TimeInfo from, to;
  } ranges[] = {
      {"time range of one day", AddSeconds(earliest, span / 2), AddSeconds(earliest, span / 2 + 86399)},
      {"time range of the middle half of the span", AddSeconds(earliest, span / 4), AddSeconds(earliest, span * 3 / 4)},
      {"time range emptied", TimeInfo(), TimeInfo()},
  };
  for (const Range& range : ranges) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r)
      times.push_back(Seconds([&] { model.ReloadWithRange(range.from, range.to); }));
    Report(range.name, times, model.RecordCount());
  }
  return 0;
}
