// libFuzzer entry for the configuration loader: any bytes must load or fail
// by the rules, never crash, and what loads must save to a fixed point.
#include <cstdio>
#include <cstdlib>

#include "CfgLoadCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = CfgCheckLoad(data, size)) {
    std::fprintf(stderr, "load rule broken: %s\n", broken);
    std::abort();
  }
  return 0;
}
