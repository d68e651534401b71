// What the message pump costs a load: the Squid reader on a generated
// 1,000,000-line log, calling ProcessPendingMessages once per line, without a
// pump, with the throttled pump of the toolkit, and with a pump that hands over
// to the event loop on every call (for contrast).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "LogGen.h"
#include "LogRecord.h"
#include "MessagePump.h"
#include "StateStore.h"

namespace {

constexpr uint64_t kLines = 1000000;

std::string GeneratedLog() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qrlog-bench-squid-" + std::to_string(kLines) + "-seed1.log");
  if (!std::filesystem::exists(path)) {
    const std::string partial = path.string() + ".pump.part";
    FILE* f = fopen(partial.c_str(), "wb");
    if (!f) return std::string();
    loggen::Options o;
    o.lines = kLines;
    loggen::Generator(o).Write(f);
    fclose(f);
    std::filesystem::rename(partial, path);
  }
  return path.string();
}

void EveryCallPump(void* control) { DispatchPendingMessages(static_cast<QWidget*>(control)); }

void RunLoad(benchmark::State& state, MessagePumpHook hook) {
  const std::string path = GeneratedLog();
  if (path.empty()) {
    state.SkipWithError("cannot write the generated log");
    return;
  }
  // A live event loop: a window and a timer that keep events coming.
  QWidget window;
  window.show();
  QTimer ticker;
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  const MessagePumpHook previous = SetMessagePumpHook(hook);
  uint64_t records = 0;
  for (auto _ : state) {
    ZOperation op;
    PRPeriod period(700);
    records = 0;
    ReadSquidLog(nullptr, op, period, path.c_str(), [&records](const UrlInfo&) {
      ++records;
      return true;
    });
    benchmark::DoNotOptimize(records);
  }
  SetMessagePumpHook(previous);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLines));
  state.counters["records"] = double(records);
  state.counters["timer_ticks"] = double(ticks);
}

void BM_LoadNoPump(benchmark::State& state) { RunLoad(state, nullptr); }
void BM_LoadThrottledPump(benchmark::State& state) { RunLoad(state, &ThrottledPump); }
void BM_LoadPumpEveryCall(benchmark::State& state) { RunLoad(state, &EveryCallPump); }
BENCHMARK(BM_LoadNoPump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadThrottledPump)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPumpEveryCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One call of the throttled pump between two hand-overs: the cost per line.
void BM_ThrottledPumpCall(benchmark::State& state) {
  const MessagePumpHook previous = SetMessagePumpHook(&ThrottledPump);
  for (auto _ : state) ProcessPendingMessages();
  SetMessagePumpHook(previous);
}
BENCHMARK(BM_ThrottledPumpCall);

// The toolkit's hook alone, without the seam that keeps the error code around it.
void BM_ThrottledPumpHookOnly(benchmark::State& state) {
  for (auto _ : state) ThrottledPump(nullptr);
}
BENCHMARK(BM_ThrottledPumpHookOnly);

// One hand-over to the event loop with a window shown and a timer running; the
// throttled pump makes at most one per 10 ms of a load.
void BM_HandOver(benchmark::State& state) {
  QWidget window;
  window.show();
  QTimer ticker;
  ticker.start(1);
  for (auto _ : state) DispatchPendingMessages(nullptr);
}
BENCHMARK(BM_HandOver)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
