// Shared helpers for tests and benchmarks that set up and compare pools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "particles.h"

inline std::vector<Particle> snapshotPool() { return std::vector<Particle>(particles, particles + particleCapacity); }

inline void restorePool(const std::vector<Particle>& pool) {
  std::memcpy(particles, pool.data(), sizeof(Particle) * pool.size());
}

inline std::uint32_t floatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Bitwise equality of every field, NaNs included (the padding byte is ignored).
inline bool sameBits(const Particle& a, const Particle& b) {
  return floatBits(a.prevX) == floatBits(b.prevX) && floatBits(a.prevY) == floatBits(b.prevY) &&
         floatBits(a.x) == floatBits(b.x) && floatBits(a.y) == floatBits(b.y) &&
         floatBits(a.accelX) == floatBits(b.accelX) && floatBits(a.accelY) == floatBits(b.accelY) &&
         floatBits(a.radius) == floatBits(b.radius) && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Index of the first ball that differs in any bit, or -1.
inline int firstDifference(const std::vector<Particle>& a, const std::vector<Particle>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (!sameBits(a[i], b[i])) return static_cast<int>(i);
  return a.size() == b.size() ? -1 : static_cast<int>(std::min(a.size(), b.size()));
}

// A ball placed by hand, at rest unless prev is given.
inline Particle ballAt(float x, float y, float radius) {
  Particle p;
  p.x = p.prevX = x;
  p.y = p.prevY = y;
  p.radius = radius;
  return p;
}
