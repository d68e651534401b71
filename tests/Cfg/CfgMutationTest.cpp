// A deterministic mutation loop over the loader: the same checks as the fuzz
// target, run on every build with any compiler.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "CfgLoadCheck.h"
#include "CfgTestUtil.h"

namespace {

constexpr const char* kSeedFiles[] = {"empty.zcfg", "settings.zcfg", "types.zcfg", "cut.zcfg"};

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (const char* name : kSeedFiles) seeds.push_back(ReadBytes(std::string(CFG_CORPUS_DIR) + "/" + name));
  return seeds;
}

void Mutate(Bytes& b, std::mt19937& rng) {
  auto pick = [&rng](size_t n) { return n ? size_t(rng() % n) : 0; };
  static constexpr uint8_t kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0A, 0x09};
  static constexpr uint32_t kWords[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x45657254, 0x10000, 0xFFFF};
  switch (rng() % 8) {
    case 0:
      if (!b.empty()) b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
      break;
    case 1:
      if (!b.empty()) b[pick(b.size())] = kBytes[pick(sizeof kBytes)];
      break;
    case 2:
      if (b.size() >= 4) {
        size_t at = pick(b.size() - 3);
        uint32_t w = kWords[pick(std::size(kWords))];
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(w >> (8 * i));
      }
      break;
    case 3:
      if (b.size() >= 2) {
        size_t at = pick(b.size() - 1);
        uint16_t w = rng() % 2 ? 0xFFFF : uint16_t(rng() % 64);
        b[at] = uint8_t(w);
        b[at + 1] = uint8_t(w >> 8);
      }
      break;
    case 4:
      b.resize(pick(b.size() + 1));
      break;
    case 5: {
      size_t at = pick(b.size() + 1);
      size_t n = 1 + pick(8);
      for (size_t i = 0; i < n; ++i) b.insert(b.begin() + long(at), uint8_t(rng()));
      break;
    }
    case 6:
      if (!b.empty()) {
        size_t from = pick(b.size());
        size_t n = 1 + pick(std::min<size_t>(b.size() - from, 40));
        Bytes chunk(b.begin() + long(from), b.begin() + long(from + n));
        b.insert(b.begin() + long(pick(b.size() + 1)), chunk.begin(), chunk.end());
      }
      break;
    default:
      if (!b.empty()) {
        size_t from = pick(b.size());
        size_t n = 1 + pick(std::min<size_t>(b.size() - from, 16));
        b.erase(b.begin() + long(from), b.begin() + long(from + n));
      }
      break;
  }
}

std::string Hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

TEST(CfgMutation, SeedsLoad) {
  for (const char* name : kSeedFiles) {
    SCOPED_TRACE(name);
    Bytes seed = ReadBytes(std::string(CFG_CORPUS_DIR) + "/" + name);
    ASSERT_FALSE(seed.empty());
    ZTreeConfigPtr tree(CreateTreeConfig());
    EXPECT_TRUE(tree->LoadBytes(seed.data(), seed.size()));
    EXPECT_EQ(CfgCheckLoad(seed.data(), seed.size()), nullptr);
  }
}

TEST(CfgMutation, MutatedFilesKeepTheLoadRules) {
  std::vector<Bytes> seeds = Seeds();
  std::mt19937 rng(20240611);
  int outcomes[3] = {};  // bad header, damaged body, loaded
  for (int round = 0; round < 50000; ++round) {
    Bytes input = seeds[rng() % seeds.size()];
    for (int n = 1 + int(rng() % 4); n > 0; --n) Mutate(input, rng);
    const char* broken = CfgCheckLoad(input.data(), input.size());
    ASSERT_EQ(broken, nullptr) << broken << "\ninput: " << Hex(input);
    ZTreeConfigPtr tree(CreateTreeConfig());
    if (!CfgHeaderMatches(input.data(), input.size()))
      ++outcomes[0];
    else
      ++outcomes[tree->LoadBytes(input.data(), input.size()) ? 2 : 1];
  }
  // The mutations reach every outcome, so each rule above was exercised.
  EXPECT_GT(outcomes[0], 2500);
  EXPECT_GT(outcomes[1], 2500);
  EXPECT_GT(outcomes[2], 2500);
}

}  // namespace
