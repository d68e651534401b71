// The time from a line's write to its hand-out by LogFollower, on a log that
// grows at a steady rate and is rotated (rename + create) halfway: the caller
// waits on Fd() and calls Poll(0), as an event loop does. Run once with
// inotify and once with passes by the clock alone.
//   bench_follow [SECONDS] [LINES_PER_SECOND]   (default 5 s at 2,000 a second)
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LogFollower.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  size_t lines = 0;
  double p50 = 0, p99 = 0, max = 0;  // milliseconds
  int rotations = 0;
};

Figures Run(bool inotify, int seconds, int rate) {
  std::string dir = (std::filesystem::temp_directory_path() / "qrlog-bench-follow-XXXXXX").string();
  if (!mkdtemp(dir.data())) abort();
  const std::string path = dir + "/access.log";
  FILE* log = fopen(path.c_str(), "a");
  if (!log) abort();
  setvbuf(log, nullptr, _IONBF, 0);

  LogFollower::Options options;
  options.useInotify = inotify;
  LogFollower follower(options);
  std::string error;
  if (follower.Add(path, {}, error) < 0) abort();

  const size_t total = size_t(seconds) * size_t(rate);
  std::vector<std::atomic<int64_t>> written(total);  // ns since the clock's epoch
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto next = Clock::now();
    for (size_t i = 0; i < total; ++i) {
      if (i == total / 2) {  // logrotate's create, the writer reopening at once
        std::filesystem::rename(path, path + ".1");
        fclose(log);
        log = fopen(path.c_str(), "a");
        setvbuf(log, nullptr, _IONBF, 0);
      }
      written[i].store(Clock::now().time_since_epoch().count(), std::memory_order_release);
      fprintf(log,
              "%zu.000 %5zu 10.0.%zu.%zu TCP_MISS/200 %zu GET http://bench.example/%zu - HIER_DIRECT/1.2.3.4 "
              "text/html\n",
              1709712000 + i / 1000, i % 900, i / 250 % 250, i % 250, 300 + i % 5000, i);
      next += std::chrono::nanoseconds(1000000000 / rate);
      std::this_thread::sleep_until(next);
    }
    done = true;
  });

  Figures f;
  std::vector<double> latency;
  latency.reserve(total);
  std::vector<FollowItem> items;
  while (latency.size() < total) {
    pollfd p{follower.Fd(), POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0 && done && latency.size() < total) {
      // Nothing for a second after the writer ended: count what is missing.
      items.clear();
      if (follower.Poll(0, items) == 0) break;
    } else {
      items.clear();
      follower.Poll(0, items);
    }
    auto now = Clock::now();
    for (const FollowItem& item : items) {
      if (item.kind == fkRotated) ++f.rotations;
      if (item.kind != fkLines) continue;
      for (const char* at = item.text.c_str(); (at = strstr(at, "bench.example/"));) {
        at += strlen("bench.example/");
        size_t i = strtoul(at, nullptr, 10);
        if (i >= total) continue;
        Clock::time_point at_write{Clock::duration(written[i].load(std::memory_order_acquire))};
        latency.push_back(std::chrono::duration<double, std::milli>(now - at_write).count());
      }
    }
  }
  writer.join();
  fclose(log);
  std::filesystem::remove_all(dir);
  f.lines = latency.size();
  std::sort(latency.begin(), latency.end());
  if (!latency.empty()) {
    f.p50 = latency[latency.size() / 2];
    f.p99 = latency[latency.size() * 99 / 100];
    f.max = latency.back();
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 5;
  int rate = argc > 2 ? atoi(argv[2]) : 2000;
  if (seconds <= 0 || rate <= 0) {
    fprintf(stderr, "usage: %s [SECONDS] [LINES_PER_SECOND]\n", argv[0]);
    return 2;
  }
  printf("%d lines a second for %d s, rotated halfway\n", rate, seconds);
  for (bool inotify : {true, false}) {
    Figures f = Run(inotify, seconds, rate);
    printf("%-22s %zu of %d lines, %d rotation(s); write to hand-out: median %.2f ms, 99%% %.2f ms, max %.2f ms\n",
           inotify ? "inotify:" : "passes every 250 ms:", f.lines, seconds * rate, f.rotations, f.p50, f.p99, f.max);
  }
  return 0;
}
