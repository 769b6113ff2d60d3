// Substep and pre-run timings. Run with --benchmark_repetitions to see spread;
// compare figures from one run only, as the machines are shared.
#include <benchmark/benchmark.h>

#include <vector>

#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

constexpr std::uint32_t benchSeed = 1767070000u;

void resetFrom(std::uint32_t seed) {
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
}

// The pile as the pre-run leaves it: 3000 settled balls.
const std::vector<Particle>& settledPile() {
  static const std::vector<Particle> pile = [] {
    resetFrom(benchSeed);
    pourAndSettle(nullptr);
    return snapshotPool();
  }();
  return pile;
}

template <void (*Step)()>
void frameOfSettledBalls(benchmark::State& state) {
  const auto& pile = settledPile();
  restorePool(pile);
  activeCount = totalCount;
  for (auto _ : state)
    for (int s = 0; s < substepsPerTick; ++s) Step();
}

void wholePreRun(benchmark::State& state) {
  for (auto _ : state) {
    resetFrom(benchSeed);
    pourAndSettle(nullptr);
    benchmark::DoNotOptimize(particles[0].x);
  }
}

}  // namespace

BENCHMARK(frameOfSettledBalls<stepSimulationReference>)->Name("frame/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(wholePreRun)->Name("prerun/stepSimulation")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
