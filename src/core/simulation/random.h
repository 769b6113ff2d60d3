// The seedable random source behind the spawn states.
//
// A small linear congruential generator with the classic srand/rand contract:
// values lie in 0..32767, and seeding again with the same value repeats the
// sequence exactly. It is our own rather than the C library's so that a seed
// gives the same pour on every platform and standard library.
#pragma once

#include <cstdint>

inline constexpr int randomMax = 32767;

void seedRandom(std::uint32_t seed);

// Next value, 0..randomMax.
int nextRandom();
