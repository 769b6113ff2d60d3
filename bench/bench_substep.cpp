// Substep and pre-run timings side by side in one run: the exhaustive
// reference, the fast substep, and the floor that no search can beat
// (replaying only the pushes that really happen, with the container step and
// the integration). Compare figures from one run only: the machines are
// shared. --benchmark_repetitions=5 shows the spread. The fast substep builds
// its lists on a helper thread: run it on two cores (taskset -c 0,1), as a
// user of a two-core machine would; fast-one-thread keeps them on one thread.
//
//   substep/<way>/<count>  one substep of the settled pile at the end of a
//                          pre-run at scale 1, 2, 3, 4 (3000, 12000, 27000,
//                          48000 balls), continuing from frame to frame; the
//                          floor rows also give how much of the pile moves
//   prerun/<way>/<K>       a whole pre-run at scale K (the floor at K <= 2: the
//                          push log of larger ones would not fit in memory)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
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

void resetAt(int scale) {
  if (world.scale != scale) configureScale(scale);
  activeCount = totalCount;
  seedRandom(benchSeed);
  resetParticles();
}

// The pushes of a run, substep by substep, recorded from the fast substep
// (which pushes exactly the pairs the exhaustive loop pushes).
struct PushLog {
  std::vector<std::int32_t> pairs;  // i, j, i, j, ...
  std::vector<std::size_t> substepStart;
};
PushLog* recording = nullptr;
void record(std::int32_t i, std::int32_t j) {
  recording->pairs.push_back(i);
  recording->pairs.push_back(j);
}
void recordingSubstep(PushLog& log) {
  log.substepStart.push_back(log.pairs.size());
  recording = &log;
  setPushObserver(record);
  if (!stepSimulationFast()) {
    // The exhaustive loop ran nothing; run it here and record its pushes.
    const std::int32_t n = activeCount;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j)
        if (resolvePair(particles[i], particles[j])) record(i, j);
      holdInContainer(particles[i]);
    }
    for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
  }
  setPushObserver(nullptr);
}

void replayPushes(const PushLog& log, std::size_t substep) {
  const std::int32_t n = activeCount;
  std::size_t k = log.substepStart[substep];
  const std::size_t end = log.substepStart[substep + 1];
  for (std::int32_t i = 0; i < n; ++i) {
    for (; k < end && log.pairs[k] == i; k += 2) resolvePair(particles[i], particles[log.pairs[k + 1]]);
    holdInContainer(particles[i]);
    integrate(particles[i]);
  }
}

// The settled pile at the end of a pre-run at each scale.
const std::vector<Particle>& settledPile(int scale) {
  static std::map<int, std::vector<Particle>> piles;
  if (!piles.count(scale)) {
    resetAt(scale);
    runPreRunSchedule(stepSimulation, [] {});
    piles[scale] = snapshotPool();
  }
  return piles[scale];
}

void fromPile(int scale) {
  const auto& pile = settledPile(scale);
  if (world.scale != scale) configureScale(scale);
  restorePool(pile);
  activeCount = totalCount;
}

template <void (*Step)()>
void substepOfPile(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  fromPile(scale);
  for (auto _ : state) Step();
  state.counters["balls"] = totalCount;
  state.counters["ns_per_ball"] =
      benchmark::Counter(static_cast<double>(totalCount), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

// The share of balls that move more than half a pixel in one substep from the
// pile, and how far they move on average: what decides whether the fast
// substep can keep its index (a pile that still shifts cannot).
void countMovement(benchmark::State& state, const std::vector<Particle>& before) {
  const std::int32_t n = activeCount;
  double moving = 0.0, distance = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double d = std::hypot(static_cast<double>(particles[i].x) - before[i].x,
                                static_cast<double>(particles[i].y) - before[i].y);
    moving += d > 0.5 ? 1.0 : 0.0;
    distance += d;
  }
  state.counters["moving_share"] = moving / n;
  state.counters["moved_px"] = distance / n;
}

void substepFloor(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  fromPile(scale);
  PushLog log;
  recordingSubstep(log);
  log.substepStart.push_back(log.pairs.size());
  countMovement(state, settledPile(scale));
  for (auto _ : state) {
    state.PauseTiming();
    fromPile(scale);
    state.ResumeTiming();
    replayPushes(log, 0);
  }
  state.counters["balls"] = totalCount;
  state.counters["ns_per_ball"] =
      benchmark::Counter(static_cast<double>(totalCount), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

template <void (*Step)()>
void preRun(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    resetAt(scale);
    runPreRunSchedule(Step, [] {});
    benchmark::DoNotOptimize(particles[0].x);
  }
}

void preRunFloor(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  static std::map<int, PushLog> logs;
  if (!logs.count(scale)) {
    resetAt(scale);
    PushLog& log = logs[scale];
    runPreRunSchedule([&] { recordingSubstep(log); }, [] {});
    log.substepStart.push_back(log.pairs.size());
  }
  const PushLog& log = logs[scale];
  for (auto _ : state) {
    std::size_t substep = 0;
    resetAt(scale);
    runPreRunSchedule([&] { replayPushes(log, substep++); }, [] {});
    benchmark::DoNotOptimize(particles[0].x);
  }
}

void stepFast() { stepSimulation(); }
// The fast substep with every list built on this thread.
void stepFastOneThread() {
  setListHelper(false);
  stepSimulation();
  setListHelper(true);
}

}  // namespace

BENCHMARK(substepOfPile<stepSimulationReference>)
    ->Name("substep/reference")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(substepOfPile<stepFast>)->Name("substep/fast")->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(substepOfPile<stepFastOneThread>)
    ->Name("substep/fast-one-thread")
    ->DenseRange(1, 4)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(substepFloor)->Name("substep/floor")->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(preRun<stepSimulationReference>)->Name("prerun/reference")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(preRun<stepFast>)->Name("prerun/fast")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(preRun<stepFast>)->Name("prerun/fast")->DenseRange(2, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(preRun<stepFastOneThread>)->Name("prerun/fast-one-thread")->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(preRun<stepFastOneThread>)
    ->Name("prerun/fast-one-thread")
    ->DenseRange(2, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(preRunFloor)->Name("prerun/floor")->DenseRange(1, 2)->Unit(benchmark::kMillisecond)->Iterations(3);

// --helpers=N: N helper threads build the lists from 1000 balls on (0: none),
// so that the substep's cost can be set against the number of processors;
// without it, as the program runs (by the affinity mask, from 4000 balls).
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg.rfind("--helpers=", 0) == 0) {
      setListHelpers(std::stoi(arg.substr(10)));
      setListHelperFrom(1000);
    } else {
      rest.push_back(argv[k]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
