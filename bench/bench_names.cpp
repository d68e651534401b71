// Name trees fed their keys in sorted order (as sites, hosts and days arrive
// from a sorted store or log), and the address names of a large settings file:
// loading, saving, and loading under a damaged "Count".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Aliases.h"
#include "NameTree.h"
#include "ZCfgStorage.h"

namespace {

std::vector<std::string> SortedKeys(int count) {
  std::vector<std::string> keys;
  keys.reserve(size_t(count));
  char text[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "www.site%07d.example.com", i);
    keys.emplace_back(text);
  }
  return keys;
}

// Every key inserted from the root as the load merges it: Find, then InsertNew.
void BM_NameTreeSortedKeys(benchmark::State& state) {
  const auto keys = SortedKeys(int(state.range(0)));
  for (auto _ : state) {
    auto root = std::make_unique<Names>();
    for (const std::string& key : keys) {
      if (Names* node = root->Find(key.c_str()))
        ++node->object.visited;
      else
        root->InsertNew(key.c_str())->object.visited = 1;
    }
    benchmark::DoNotOptimize(root.get());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_NameTreeSortedKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A storage holding count address names as the window saves them.
struct NamesFile {
  explicit NamesFile(int count) {
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
    char address[64], name[64];
    for (int i = 0; i < count; ++i) {
      std::snprintf(address, sizeof address, "2001:db8:%x::%x", i >> 12, i & 0xFFF);
      std::snprintf(name, sizeof name, "host %d", i);
      NameInfo pair;
      pair.address = address;
      pair.name = name;
      aliases.Add(pair);
    }
    aliases.SortByAddress();
  }
  ZCfgStorage storage;
  ZStorageLink link;
  NameArray aliases;
};

void BM_SaveAliases(benchmark::State& state) {
  NamesFile file(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    file.storage.Root()->DeleteChildren();
    state.ResumeTiming();
    SaveAliases(file.link, file.aliases);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SaveAliases)->Arg(100000)->Unit(benchmark::kMillisecond);

// Through the file's bytes, as the next start reads them.
void BM_LoadAliases(benchmark::State& state) {
  NamesFile file(int(state.range(0)));
  SaveAliases(file.link, file.aliases);
  if (state.range(1)) file.link.OpenKey("Aliases")->WriteUInt("Count", 0x7fffffff);
  std::vector<uint8_t> bytes;
  file.storage.Tree()->SaveBytes(bytes);
  for (auto _ : state) {
    state.PauseTiming();
    ZCfgStorage storage;
    ZStorageLink link;
    link.SetKeyPath("IDE");
    link.SetStorage(&storage);
    state.ResumeTiming();
    storage.Tree()->LoadBytes(bytes.data(), bytes.size());
    NameArray aliases;
    LoadAliases(link, aliases);
    if (aliases.Count() != state.range(0)) state.SkipWithError("names lost");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadAliases)->ArgNames({"names", "damagedCount"})->Args({100000, 0})->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
