// The browse reader's fuzz target, run over its corpus on every test run:
// the seeds of scripts/fuzz-browse and the inputs that once broke a check
// (crash-*), each whole and line by line, and the sample browse log. A
// broken check aborts the run.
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

TEST(BrowseFuzzReplay, CorpusAndSampleKeepEveryInvariant) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  std::vector<fs::path> inputs;
  for (auto& e : fs::directory_iterator(QRLOG_LOGFORMATS_TEST_DIR "/corpus-browse")) inputs.push_back(e.path());
  inputs.emplace_back(QRLOG_SAMPLES_DIR "/browse.sample.txt");
  ASSERT_GE(inputs.size(), 5u);
  for (const fs::path& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::string input = Slurp(path);
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
    std::istringstream lines(input);
    for (std::string line; std::getline(lines, line);)
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  }
}

}  // namespace
