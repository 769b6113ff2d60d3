// Substep and pre-run timings. Run with --benchmark_repetitions to see spread;
// compare figures from one run only, as the machines are shared.
#include <benchmark/benchmark.h>

#include <vector>

#include "neighbour_cache.h"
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

// The pre-run's schedule: 300 growth ticks and 100 settling ticks.
template <void (*Step)()>
void wholePreRun(benchmark::State& state) {
  for (auto _ : state) {
    resetFrom(benchSeed);
    activeCount = 0;
    for (int settle = 0; settle < settlingTicks;) {
      if (activeCount != totalCount)
        activeCount += growthPerTick;
      else
        ++settle;
      for (int s = 0; s < substepsPerTick; ++s) Step();
    }
    benchmark::DoNotOptimize(particles[0].x);
  }
  const NeighbourCacheStats stats = neighbourCacheStats();
  state.counters["rebuilds"] = static_cast<double>(stats.rebuilds);
  state.counters["substeps"] = static_cast<double>(stats.substeps);
}

}  // namespace

BENCHMARK(frameOfSettledBalls<stepSimulationReference>)->Name("frame/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(frameOfSettledBalls<stepSimulationCached>)->Name("frame/cached")->Unit(benchmark::kMillisecond);
BENCHMARK(wholePreRun<stepSimulationReference>)->Name("prerun/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(wholePreRun<stepSimulationCached>)->Name("prerun/cached")->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
