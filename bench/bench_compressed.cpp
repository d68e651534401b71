// A compressed log against the plain one: the whole load into the model, and
// the reader alone, each the best of a few runs. Decompression runs on its own
// thread ahead of the reader, so the compressed load should cost little more.
//   bench_compressed FILE [RUNS]   (FILE: a plain Squid native log; its gzip,
//                                   bzip2, xz and zstd copies are made beside
//                                   it under /tmp when missing)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "LogModel.h"
#include "LogReading.h"

namespace {

template <class F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

double BestLoad(const std::string& path, int runs, int& records) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    LogModel model;
    model.RestoreModes(0, 0, 0);
    best = std::min(best, Seconds([&] { model.Load(-1, path.c_str()); }));
    records = model.RecordCount();
  }
  return best;
}

double BestRead(const std::string& path, int runs, int64_t& lines) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    ZOperation operation;
    PRPeriod period(700);
    ReadRequest request;
    request.path = path.c_str();
    best = std::min(best, Seconds([&] { lines = ReadLog(nullptr, operation, period, request).counts.read; }));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_compressed FILE [RUNS]\n");
    return 2;
  }
  const std::string plain = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string base = "/tmp/" + plain.substr(plain.rfind('/') + 1);
  struct Copy {
    const char* name;
    const char* command;
    const char* suffix;
  } copies[] = {{"gzip", "gzip -6 -c", ".gz"},
                {"bzip2", "bzip2 -c", ".bz2"},
                {"xz", "xz -T1 -c", ".xz"},
                {"zstd", "zstd -q -c", ".zst"}};
  int records = 0;
  int64_t lines = 0;
  double plainLoad = BestLoad(plain, runs, records);
  double plainRead = BestRead(plain, runs, lines);
  std::printf("%-6s load %7.3f s  read only %7.3f s  (%lld lines, %d records)\n", "plain", plainLoad, plainRead,
              static_cast<long long>(lines), records);
  for (const Copy& c : copies) {
    std::string path = base + c.suffix;
    if (!Exists(path) &&
        std::system((std::string(c.command) + " '" + plain + "' > '" + path + "'").c_str()) != 0) {
      std::printf("%-6s (could not make %s)\n", c.name, path.c_str());
      continue;
    }
    int r = 0;
    double load = BestLoad(path, runs, r);
    double read = BestRead(path, runs, lines);
    std::printf("%-6s load %7.3f s  read only %7.3f s  load %.2fx the plain load%s\n", c.name, load, read,
                load / plainLoad, r == records ? "" : "  (RECORDS DIFFER)");
  }
  return 0;
}
