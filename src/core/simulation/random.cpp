#include "random.h"

namespace {
std::uint32_t randomState = 1;
}

void seedRandom(std::uint32_t seed) { randomState = seed; }

int nextRandom() {
  // Unsigned arithmetic wraps modulo 2^32 by definition, so this is exact everywhere.
  randomState = randomState * 1103515245u + 12345u;
  return static_cast<int>((randomState >> 16) & 0x7fffu);
}
