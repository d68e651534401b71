// Writes a generated proxy log to standard output:
//   gen_logs --format squid|browse --lines N --seed S [--start EPOCH] [--days D] > file
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "LogGen.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: gen_logs --format squid|browse --lines N --seed S [--start EPOCH] [--days D]\n"
          "  Writes a deterministic, realistic log of N lines to standard output.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  loggen::Options o;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) return Usage();
    if (!value) return Usage();
    ++i;
    char* end = nullptr;
    if (!strcmp(arg, "--format")) {
      if (!strcmp(value, "squid"))
        o.format = loggen::Format::fmtSquid;
      else if (!strcmp(value, "browse"))
        o.format = loggen::Format::fmtBrowse;
      else
        return Usage();
      continue;
    }
    long long n = strtoll(value, &end, 10);
    if (!*value || *end) return Usage();
    if (!strcmp(arg, "--lines") && n >= 0)
      o.lines = uint64_t(n);
    else if (!strcmp(arg, "--seed"))
      o.seed = uint64_t(n);
    else if (!strcmp(arg, "--start"))
      o.start = n;
    else if (!strcmp(arg, "--days") && n > 0 && n < 100000)
      o.days = int(n);
    else
      return Usage();
  }
  loggen::Generator(o).Write(stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
