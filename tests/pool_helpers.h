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

// The settled pile of a whole pre-run, every ball in a colour of its own, and
// hand-made balls on the frame's edges, off it, overlapping and on half
// pixels: a hard case for anything that draws squares. Needs pourAndSettle
// (prerun.h) and seedRandom (random.h).
template <typename PourAndSettle, typename SeedRandom>
void colourfulPileWithEdgeBalls(PourAndSettle pourAndSettle, SeedRandom seedRandom) {
  activeCount = totalCount;
  seedRandom(1767072000u);
  resetParticles();
  pourAndSettle(nullptr, nullptr);
  for (std::int32_t i = 0; i < activeCount; ++i) {
    particles[i].red = static_cast<std::uint8_t>(i * 37);
    particles[i].green = static_cast<std::uint8_t>(i * 11);
    particles[i].blue = static_cast<std::uint8_t>(i);
  }
  const Particle edges[] = {ballAt(0.0f, 0.0f, 5.9f),     ballAt(639.5f, 479.5f, 3.3f), ballAt(-3.0f, 200.0f, 4.0f),
                            ballAt(320.5f, 240.5f, 1.9f), ballAt(321.0f, 241.0f, 1.9f), ballAt(700.0f, 10.0f, 2.0f),
                            ballAt(50.5f, 20.2f, 3.5f),   ballAt(2.5f, 2.0f, 3.0f),     ballAt(-20.0f, -20.0f, 5.0f)};
  for (std::size_t k = 0; k < std::size(edges); ++k) {
    particles[k] = edges[k];
    particles[k].red = 255;
    particles[k].green = static_cast<std::uint8_t>(40 * k);
  }
}
