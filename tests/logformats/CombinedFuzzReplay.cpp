// The combined reader's fuzz target, run over its seed corpus and the real
// logs on every test run: the same checks as scripts/fuzz-combined, without
// the exploration. A broken check aborts the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CombinedFuzzReplay, SeedsAndRealLogsKeepEveryInvariant) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  std::vector<fs::path> inputs;
  for (auto& e : fs::directory_iterator(QRLOG_LOGFORMATS_TEST_DIR "/corpus-combined")) inputs.push_back(e.path());
  std::error_code ec;
  for (auto& e : fs::directory_iterator(QRLOG_SQUID_REAL_DIR, ec)) inputs.push_back(e.path());
  ASSERT_GE(inputs.size(), 3u);
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::string input = Slurp(path);
    // Each whole, and each line on its own (the file check runs for some of them).
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);)
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  }
}

}  // namespace
