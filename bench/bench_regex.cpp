// A regular-expression Find over the distinct texts of a log, as a search
// asks it once per distinct site, URL and host.
//   bench_regex FILE [THREADS]
// Reads the distinct URL fields and hosts of a Squid log FILE, then times,
// best of three rounds, TextRegex::Find over all of them for a common, a
// rare and an absent pattern, letter case ignored, on one thread and on
// THREADS (2 by default), each with its own copy of the pattern.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "TextRegex.h"

namespace {

std::vector<std::string> TextsOf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::unordered_set<std::string> seen;
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 1; i <= 7 && fields >> field; ++i)
      if ((i == 3 || i == 7) && seen.insert(field).second) texts.push_back(field);
  }
  return texts;
}

double Run(const platform::TextRegex& regex, const std::vector<std::string>& texts, int threads, size_t& found) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::atomic<size_t> hits{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        const platform::TextRegex mine = regex;
        size_t n = 0;
        for (size_t i = size_t(t); i < texts.size(); i += size_t(threads))
          if (mine.Find(texts[i]) == platform::RegexFind::rfFound) ++n;
        hits += n;
      });
    for (auto& th : pool) th.join();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    found = hits;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_regex FILE [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const std::vector<std::string> texts = TextsOf(argv[1]);
  std::printf("%zu distinct URL fields and hosts\n", texts.size());
  for (const char* pattern : {"\\.(jpg|png|gif)", "^http://[a-z]+-1\\.", "no-such-text-\\d+"}) {
    platform::TextRegex regex;
    if (!regex.Compile(pattern)) {
      std::fprintf(stderr, "%s: %s\n", pattern, regex.Error().c_str());
      return 1;
    }
    size_t found = 0;
    const double one = Run(regex, texts, 1, found);
    const double many = Run(regex, texts, threads, found);
    std::printf("%-24s found %9zu  1 thread %.3f s (%.0f ns a text)  %d threads %.3f s\n", pattern, found, one,
                texts.empty() ? 0.0 : one * 1e9 / double(texts.size()), threads, many);
  }
  return 0;
}
