// Reader throughput on a generated 1,000,000-line log (written to the temporary
// folder on first use), with a callback that only counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogGen.h"
#include "LogRecord.h"
#include "SquidReader.h"

namespace {

constexpr uint64_t kLines = 1000000;

std::string GeneratedLog(loggen::Format format) {
  const char* name = format == loggen::Format::fmtSquid ? "squid" : "browse";
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("qrlog-bench-" + std::string(name) + "-" + std::to_string(kLines) + "-seed1.log");
  if (!std::filesystem::exists(path)) {
    std::string partial = path.string() + ".part";
    FILE* f = fopen(partial.c_str(), "wb");
    if (!f) return std::string();
    loggen::Options o;
    o.format = format;
    o.lines = kLines;
    o.seed = 1;
    loggen::Generator(o).Write(f);
    fclose(f);
    std::filesystem::rename(partial, path);
  }
  return path.string();
}

void RunReader(benchmark::State& state, LogReader reader, loggen::Format format) {
  const std::string path = GeneratedLog(format);
  if (path.empty()) {
    state.SkipWithError("cannot write the generated log");
    return;
  }
  const auto bytes = int64_t(std::filesystem::file_size(path));
  uint64_t records = 0;
  for (auto _ : state) {
    ZOperation op;
    PRPeriod period(700);
    records = 0;
    reader(nullptr, op, period, path.c_str(), [&records](const UrlInfo&) {
      ++records;
      return true;
    });
    benchmark::DoNotOptimize(records);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kLines));
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["records"] = double(records);
}

void BM_SquidReader(benchmark::State& state) { RunReader(state, ReadSquidLog, loggen::Format::fmtSquid); }
BENCHMARK(BM_SquidReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrowseReader(benchmark::State& state) { RunReader(state, ReadBrowseLog, loggen::Format::fmtBrowse); }
BENCHMARK(BM_BrowseReader)->Unit(benchmark::kMillisecond)->UseRealTime();

// The line scan and record fill alone, on lines held in memory.
void BM_SquidParseLine(benchmark::State& state) {
  loggen::Options o;
  o.lines = 100000;
  loggen::Generator gen(o);
  std::string text;
  for (uint64_t i = 0; i < o.lines; ++i) gen.Line(text);
  std::vector<std::pair<size_t, size_t>> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    lines.emplace_back(at, nl + 1 - at);
    at = nl + 1;
  }
  UrlInfo record;
  LocalTimeCache times;
  for (auto _ : state) {
    int accepted = 0;
    for (auto [at, n] : lines) accepted += ParseSquidLine(text.data() + at, text.data() + at + n, record, times);
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lines.size()));
}
BENCHMARK(BM_SquidParseLine)->Unit(benchmark::kMillisecond);

}  // namespace
