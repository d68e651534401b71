// Locale-aware comparison of URL-like keys: the ASCII fast path against the
// plain collator, the way the record store compares while sorting.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Collate.h"

namespace {

// Pairs from a few sites with long shared prefixes, differing in case,
// path and query the way neighbours in a sorted log differ.
std::vector<std::pair<std::string, std::string>> UrlPairs() {
  std::mt19937 rng(7);
  auto url = [&] {
    std::string s = "http://www.site" + std::to_string(rng() % 20) + ".com/";
    s += rng() % 4 ? "dir/" : "Dir/";
    s += "page" + std::to_string(rng() % 50) + "?id=" + std::to_string(rng() % 100000);
    if (rng() % 3 == 0) s += "&sid=AbCdEf" + std::to_string(rng() % 1000);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 4096; ++i) {
    std::string a = url(), b = a;
    switch (rng() % 4) {
      case 0: b = url(); break;
      case 1: b = a.substr(0, a.find('?')) + "?id=" + std::to_string(rng() % 100000); break;
      case 2: b[b.size() - 1 - rng() % 4] = char('0' + rng() % 10); break;
      default: b[b.find("www") + rng() % 3] = 'W'; break;
    }
    pairs.emplace_back(a, b);
  }
  return pairs;
}

// The same pairs with a word in a single-byte code page (Latin-1 or cp1251)
// in the path: not UTF-8, so they go to the collator decoded byte by byte.
std::vector<std::pair<std::string, std::string>> CodePagePairs() {
  static const char* const kWords[] = {"caf\xE9", "\xEA\xE8\xED\xEE", "\xE8\xE3\xF0\xFB", "M\xFCnchen"};
  std::mt19937 rng(11);
  auto pairs = UrlPairs();
  for (auto& [a, b] : pairs) {
    a.insert(a.find('?'), kWords[rng() % 4]);
    b.insert(b.find('?'), kWords[rng() % 4]);
  }
  return pairs;
}

template <int (*Compare)(const char*, size_t, const char*, size_t, bool)>
void BM_Collate(benchmark::State& state) {
  platform::CollateSetLocale("en_US");
  bool caseSensitive = state.range(0) != 0;
  static const auto pairs = UrlPairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ & (pairs.size() - 1)];
    benchmark::DoNotOptimize(Compare(a.data(), a.size(), b.data(), b.size(), caseSensitive));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_CodePage(benchmark::State& state) {
  platform::CollateSetLocale("en_US");
  bool caseSensitive = state.range(0) != 0;
  static const auto pairs = CodePagePairs();
  size_t i = 0;
  for (auto _ : state) {
    const auto& [a, b] = pairs[i++ & (pairs.size() - 1)];
    benchmark::DoNotOptimize(platform::CollateCompare(a.data(), a.size(), b.data(), b.size(), caseSensitive));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Collate<platform::CollateCompare>)->Name("FastPath")->ArgName("caseSensitive")->Arg(1)->Arg(0);
BENCHMARK(BM_Collate<platform::CollateCompareSlow>)
    ->Name("Collator")
    ->ArgName("caseSensitive")
    ->Arg(1)
    ->Arg(0);

BENCHMARK(BM_CodePage)->Name("CodePage")->ArgName("caseSensitive")->Arg(1)->Arg(0);

}  // namespace
