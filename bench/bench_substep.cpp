// Substep and pre-run timings, the exhaustive reference and the fast substep
// side by side in one run. Compare figures from one run only: the machines are
// shared. --benchmark_repetitions=5 shows the spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <vector>

#include "fast_substep.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"
#include "substep_kernels.h"

namespace {

constexpr std::uint32_t benchSeed = 1767070000u;

void resetFrom(std::uint32_t seed) {
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
}

// The pre-run from the benchmark's seed with the given substep.
template <typename Step>
void preRunWith(Step&& step) {
  resetFrom(benchSeed);
  runPreRunSchedule(step, [] {});
}

// Pool states met during the pre-run, by count (the first substep at each
// count), and the settled pile at its end.
struct Scenes {
  std::map<std::int32_t, std::vector<Particle>> atCount;
  std::vector<Particle> settled;
};

const Scenes& scenes() {
  static const Scenes s = [] {
    Scenes out;
    std::int32_t seen = 0;
    preRunWith([&] {
      if (activeCount != seen) {
        seen = activeCount;
        if (seen == 10 || seen == 100 || seen == 1000 || seen == 3000) out.atCount[seen] = snapshotPool();
      }
      stepSimulation();
    });
    out.settled = snapshotPool();
    return out;
  }();
  return s;
}

// The pushes that really happen in a pre-run, substep by substep: replaying
// only them (with the container step and the integration) is the floor that
// no search can beat.
struct PushLog {
  std::vector<std::int32_t> pairs;  // i, j, i, j, ...
  std::vector<std::size_t> substepStart;
};

// One exhaustive substep that also records its pushes.
void recordingSubstep(PushLog& log) {
  const std::int32_t n = activeCount;
  log.substepStart.push_back(log.pairs.size());
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j)
      if (resolvePair(particles[i], particles[j])) {
        log.pairs.push_back(i);
        log.pairs.push_back(j);
      }
    holdInContainer(particles[i]);
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
}

const PushLog& pushLog() {
  static const PushLog log = [] {
    PushLog out;
    preRunWith([&] { recordingSubstep(out); });
    out.substepStart.push_back(out.pairs.size());
    return out;
  }();
  return log;
}

void replayPushes(const PushLog& log, std::size_t substep) {
  const std::int32_t n = activeCount;
  std::size_t k = log.substepStart[substep];
  const std::size_t end = log.substepStart[substep + 1];
  for (std::int32_t i = 0; i < n; ++i) {
    for (; k < end && log.pairs[k] == i; k += 2) resolvePair(particles[i], particles[log.pairs[k + 1]]);
    holdInContainer(particles[i]);
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
}

template <void (*Step)()>
void preRun(benchmark::State& state) {
  for (auto _ : state) {
    preRunWith(Step);
    benchmark::DoNotOptimize(particles[0].x);
  }
}

void preRunFloor(benchmark::State& state) {
  const PushLog& log = pushLog();
  for (auto _ : state) {
    std::size_t substep = 0;
    preRunWith([&] { replayPushes(log, substep++); });
    benchmark::DoNotOptimize(particles[0].x);
  }
}

// Frames as the visible run makes them once the pile has settled: one after
// another from the pre-run's final state, which keeps shifting slowly.
template <void (*Step)()>
void frameOfSettledBalls(benchmark::State& state) {
  restorePool(scenes().settled);
  activeCount = totalCount;
  for (auto _ : state)
    for (int s = 0; s < substepsPerTick; ++s) Step();
}

void frameFloor(benchmark::State& state) {
  const auto& pile = scenes().settled;
  // The pushes of one frame from the settled pile.
  static const PushLog log = [&] {
    PushLog out;
    restorePool(pile);
    activeCount = totalCount;
    for (int s = 0; s < substepsPerTick; ++s) recordingSubstep(out);
    out.substepStart.push_back(out.pairs.size());
    return out;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    restorePool(pile);
    activeCount = totalCount;
    state.ResumeTiming();
    for (int s = 0; s < substepsPerTick; ++s) replayPushes(log, static_cast<std::size_t>(s));
  }
}

// Substeps one after another at a fixed count, from the pre-run's state when
// it first reached that count.
template <void (*Step)()>
void substepAtCount(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  restorePool(scenes().atCount.at(count));
  activeCount = count;
  for (auto _ : state) Step();
}

}  // namespace

BENCHMARK(preRun<stepSimulationReference>)->Name("prerun/reference")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(preRun<stepSimulation>)->Name("prerun/fast")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(preRunFloor)->Name("prerun/floor_replaying_only_the_pushes")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(frameOfSettledBalls<stepSimulationReference>)->Name("frame/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(frameOfSettledBalls<stepSimulation>)->Name("frame/fast")->Unit(benchmark::kMicrosecond);
BENCHMARK(frameFloor)->Name("frame/floor_replaying_only_the_pushes")->Unit(benchmark::kMicrosecond);
BENCHMARK(substepAtCount<stepSimulationReference>)
    ->Name("substep/reference")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(substepAtCount<stepSimulation>)
    ->Name("substep/fast")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
