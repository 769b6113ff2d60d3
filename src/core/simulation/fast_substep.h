// The fast substep: the same pushes as the exhaustive pair loop, in the same
// order and with the same arithmetic, found through a grid instead of by
// testing every pair.
#pragma once

#include <cstdint>

// Runs one substep over particles[0..activeCount-1], bit-identical to
// stepSimulationReference() for every state, hostile ones included. Returns
// false, having changed nothing, when the exhaustive loop is the better way
// (a few balls) or the only one (radii the grid cannot index).
bool stepSimulationFast();

// What the fast substep did so far (for tests and benchmarks).
struct FastSubstepStats {
  std::int64_t substeps = 0;
  std::int64_t rebuilds = 0;             // substeps that built the index anew
  std::int64_t exhaustiveFallbacks = 0;  // substeps run by the plain loop: radii the grid cannot index
  std::int64_t escapes = 0;              // balls that left their margin within a pass
  std::int64_t candidates = 0;           // pairs tested
};
FastSubstepStats fastSubstepStats();
void resetFastSubstepStats();

// Whether helper threads may build the partner lists while the turns run
// (the default); the results are the same either way.
void setListHelper(bool on);
// How many helper threads build them: -1 (the default) one fewer than the
// processors this process may use; 0 none. The results are the same whatever
// the number.
void setListHelpers(int helpers);
// The ball count from which the helpers run (below it, handing the lists over
// costs more than building them here). For tests, which run small pours.
void setListHelperFrom(std::int32_t balls);
std::int32_t defaultListHelperFrom();

// Called with (i, j) for every pair that is pushed, in order; for benchmarks
// that replay exactly the real pushes. Null (the default) calls nothing.
using PushObserver = void (*)(std::int32_t i, std::int32_t j);
void setPushObserver(PushObserver observer);
