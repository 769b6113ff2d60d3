/*
 * Tries the fast substep first and runs the exhaustive pair loop only when that returns false.
 */
#include "substep.h"

#include "fast_substep.h"
#include "particles.h"
#include "substep_kernels.h"

void stepSimulationReference() {
  const std::int32_t n = activeCount;
  if (n <= 0) return;

  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j) resolvePair(particles[i], particles[j]);
    // By now ball i has met every partner, lower ones in earlier rounds.
    holdInContainer(particles[i]);
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
}

void stepSimulation() {
  if (!stepSimulationFast()) stepSimulationReference();
}
