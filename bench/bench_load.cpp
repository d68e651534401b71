// The whole load of a log into the model (read, merge, trees, first view),
// then the commands a user runs on it, each timed once; peak memory at the end.
//   bench_load FILE [FORMAT] [--steps] [--sequential]
//   (FORMAT 1 Squid native, the default; 0 browse; --sequential reads through
//   the format's reader one record at a time instead of on every core)
// The longest the load went without pumping the messages (the longest a
// press of Abort or Esc waits to be seen) is printed after the load's time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LogModel.h"
#include "MessagePump.h"

namespace {

template <class F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The longest time between two pumps of the messages, and when it ended.
std::chrono::steady_clock::time_point g_lastPump;
double g_longestGap = 0;
void TimePump(WindowHandle) {
  const auto now = std::chrono::steady_clock::now();
  g_longestGap = std::max(g_longestGap, std::chrono::duration<double>(now - g_lastPump).count());
  g_lastPump = now;
}

double PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// The load command's steps one by one, in a model of their own.
void PrintSteps(int format, const char* path) {
  LogModel model;
  model.RestoreModes(0, 0, 0);
  ZOperation operation;
  PRPeriod period(700);
  int64_t lines = 0;
  double count = Seconds([&] {
    kLogFormats[format].reader(nullptr, operation, period, path, [&](const UrlInfo&) { return ++lines > 0; });
  });
  double read = Seconds([&] {
    kLogFormats[format].reader(nullptr, operation, period, path,
                               [&](const UrlInfo& record) { return model.OnLogRecord(record); });
  });
  double merge = Seconds([&] { model.EndLoad(); });
  double view = Seconds([&] { model.SetGroup(model.GroupMode()); });
  std::printf("steps (one record at a time): read only %.3f s; read and collect %.3f + merge %.3f + first view %.3f\n",
              count, read, merge, view);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_load FILE [FORMAT] [--steps] [--sequential]\n");
    return 2;
  }
  int format = argc > 2 && argv[2][0] != '-' ? std::atoi(argv[2]) : kFormatSquid;
  bool steps = false, sequential = false;
  for (int i = 2; i < argc; ++i) {
    steps |= std::strcmp(argv[i], "--steps") == 0;
    sequential |= std::strcmp(argv[i], "--sequential") == 0;
  }
  LogModel model;
  model.RestoreModes(0, 0, 0);
  LoadOptions options;
  options.chunked = !sequential;
  model.SetLoadOptions(options);
  SetMessagePumpHook(TimePump);
  g_lastPump = std::chrono::steady_clock::now();
  double load = Seconds([&] { model.Load(format, argv[1]); });
  TimePump(nullptr);
  SetMessagePumpHook(nullptr);
  std::printf("load              %8.3f s  (%d records, %zu distinct texts)\n", load, model.RecordCount(),
              model.DistinctTexts());
  std::printf("longest unpumped  %8.3f s  (Abort and Esc wait this long at most)\n", g_longestGap);
  std::printf("peak after load   %8.1f MB\n", PeakMb());
  size_t records = size_t(model.RecordCount());
  if (records > 0) {
    std::printf("store             %8.1f MB: %zu bytes of text, %.1f bytes a record beyond its text\n",
                double(model.StoreBytes()) / 1048576.0, model.TextBytes(),
                double(model.StoreBytes() - model.TextBytes()) / double(records));
  }

  double collapse = Seconds([&] { model.SetCollapse(gkSite); });
  std::printf("collapse by site  %8.3f s  (%d rows)\n", collapse, model.ShownCount());
  model.SetCollapse(0);

  model.SetGroup(gkSite);
  double filter = Seconds([&] { model.SetGroupItem(1); });
  std::printf("filter one site   %8.3f s  (%d rows of %s)\n", filter, model.ShownCount(), model.FilterValueText(1));
  model.SetGroup(0);

  double sort = Seconds([&] { model.SetSortMode(4); });
  std::printf("sort by size      %8.3f s  (%d rows)\n", sort, model.ShownCount());
  if (steps) PrintSteps(format, argv[1]);
  return 0;
}
