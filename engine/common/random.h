// Draws from a seeded generator written out by hand, so a seed gives the same results with any
// standard library (the distributions of <random> are implementation-defined).
#pragma once

#include <cstdint>
#include <random>

namespace tamor {

// Uniform in [0, n), n >= 1: rejects the lowest 2^64 mod n draws so that the modulo is unbiased.
inline uint64_t UniformIndex(std::mt19937_64& rng, uint64_t n) {
  const uint64_t threshold = (0 - n) % n;
  uint64_t x = rng();
  while (x < threshold) x = rng();
  return x % n;
}

// Uniform in [0, 1) from the top 53 bits.
inline double UniformUnit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

}  // namespace tamor
