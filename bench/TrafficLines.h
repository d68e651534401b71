#pragma once
// Lines of a busy proxy for the traffic benchmarks: n lines over days,
// busier by day than by night, sizes spread as proxy replies are, a quarter
// of them cache hits. The same n and seed give the same lines.
#include <cmath>
#include <cstdint>
#include <random>

#include "TrafficSeries.h"

inline TrafficColumns TrafficBenchLines(uint64_t n, int days, uint64_t seed = 7) {
  TrafficColumns lines;
  lines.ReserveLines(n);
  std::mt19937_64 rng(seed);
  auto unit = [&rng] { return double(rng() >> 11) * (1.0 / 9007199254740992.0); };
  const int64_t start = 1748736000;  // 2025-06-01 00:00 UTC
  const double span = double(days) * 86400;
  for (uint64_t i = 0; i < n; ++i) {
    // Twice as many lines at 14:00 as at 02:00: thin the night out.
    double t;
    do t = unit() * span;
    while (unit() > 0.5 + 0.5 * std::sin((std::fmod(t, 86400) / 86400 - 0.25) * 6.283185307));
    const double size = std::exp(7.5 + 1.8 * std::sqrt(-2 * std::log(1 - unit())) * std::cos(6.283185307 * unit()));
    lines.AddLine(start + int64_t(t), int64_t(size < 1e9 ? size : 1e9), unit() < 0.25);
  }
  return lines;
}
