// The fast substep: the same pushes as the exhaustive pair loop, in the same
// order and with the same arithmetic, found through a cached list of nearby
// pairs instead of by testing every pair.
#pragma once

#include <cstdint>

// Runs one substep over particles[0..activeCount-1]. Bit-identical to
// stepSimulationReference() for every state, hostile ones included.
void stepSimulationCached();

// What the cache did so far (for tests and benchmarks).
struct NeighbourCacheStats {
  std::int64_t substeps = 0;
  std::int64_t rebuilds = 0;
  std::int64_t exhaustiveFallbacks = 0;  // substeps run by the plain loop: too dense to index
  std::int64_t cachedPairs = 0;          // in the current list
};
NeighbourCacheStats neighbourCacheStats();

// Forgets the cached list, so that the next substep builds it anew.
void resetNeighbourCache();
