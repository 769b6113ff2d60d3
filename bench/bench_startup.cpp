// What start-up costs, side by side in one run: decoding and fitting a
// 24-megapixel JPEG against the pre-run it comes before. The picture must stay
// well below the pre-run.
//   bench_startup [--scale K] [benchmark options]
// The pre-run runs at scale K (1 by default); this benchmark's own copy of the
// simulation is built with its phase timers, so after it the pre-run's time is
// printed split by thread: the turns, building the index and the lists,
// re-anchoring, counting ahead, and waiting. Pin it (taskset) to choose how
// many helpers run: one fewer than the processors it may use.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decode.h"
#include "fast_substep.h"
#include "particles.h"
#include "phase_timers.h"
#include "picture.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

// A 6000 x 4000 photo-like JPEG (smooth shading with fine texture), written once.
const std::filesystem::path& bigJpeg() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / ("pourtrait-bench-" + std::to_string(getpid()) + ".jpg");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 6000, 4000, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < s->h; ++y) {
      auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
      for (int x = 0; x < s->w; ++x) {
        const int texture = ((x * 7919 + y * 104729) >> 3) & 31;
        row[4 * x] = static_cast<std::uint8_t>(x * 200 / s->w + texture);
        row[4 * x + 1] = static_cast<std::uint8_t>(y * 200 / s->h + texture);
        row[4 * x + 2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
        row[4 * x + 3] = 255;
      }
    }
    IMG_SaveJPG(s, p.c_str(), 90);
    SDL_FreeSurface(s);
    std::atexit([] { std::filesystem::remove(bigJpeg()); });
    return p;
  }();
  return path;
}

void decodeAndFit24MpJpeg(benchmark::State& state) {
  const auto& path = bigJpeg();
  for (auto _ : state) {
    std::string error;
    const SourceImage image = loadPicture(path, decodeAnyPicture, 640, 480, error);
    if (!error.empty()) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

// The calling thread's processor time: on a shared machine, what its wall
// time would be had it never been descheduled.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The split of the pre-runs timed so far: per thread and phase, seconds per pre-run.
struct Split {
  double wall = 0.0;
  double turnsCpu = 0.0;  // the processor time of the thread of the turns
  PhaseTable table{};
  int runs = 0;
} split;

void preRun(benchmark::State& state) {
  for (auto _ : state) {
    activeCount = totalCount;
    seedRandom(1767070000u);
    resetParticles();
    resetPhaseTimes();
    phaseThread(0, Phase::outside);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    pourAndSettle(nullptr);
    split.turnsCpu += threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    phaseSwitch(Phase::outside);
    benchmark::DoNotOptimize(particles[0].x);
    const PhaseTable t = phaseTimes();
    split.wall += wall;
    for (int r = 0; r < phaseRows; ++r)
      for (int p = 0; p < phaseCount; ++p) split.table.ns[r][p] += t.ns[r][p];
    ++split.runs;
  }
  if (split.runs == 0) return;
  const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) * 1e-9 / split.runs; };
  double listsHelpers = 0.0;
  for (int r = 1; r < phaseRows; ++r) listsHelpers += seconds(split.table.ns[r][static_cast<int>(Phase::lists)]);
  state.counters["turns_s"] = seconds(split.table.ns[0][static_cast<int>(Phase::turns)]);
  state.counters["lists_here_s"] = seconds(split.table.ns[0][static_cast<int>(Phase::lists)]);
  state.counters["lists_helpers_s"] = listsHelpers;
  state.counters["reanchor_s"] = seconds(split.table.ns[0][static_cast<int>(Phase::reanchoring)]);
  state.counters["waiting_s"] = seconds(split.table.ns[0][static_cast<int>(Phase::waiting)]);
}

// The split, a line per thread that did anything. A helper waits whenever it
// is not seen working: the pre-run's wall time less its work.
void printSplit() {
  if (split.runs == 0) return;
  const auto seconds = [](std::int64_t ns) { return static_cast<double>(ns) * 1e-9 / split.runs; };
  const double wall = split.wall / split.runs;
  std::printf("\npre-run at scale %d, %.3f s a run (%d runs; the turns' thread ran for %.3f s of it), seconds per run:\n",
              world.scale, wall, split.runs, split.turnsCpu / split.runs);
  std::printf("%-9s %8s %8s %8s %8s %8s\n", "thread", "turns", "lists", "reanchor", "counting", "waiting");
  double lists = 0.0;
  for (int r = 0; r < phaseRows; ++r) {
    const std::int64_t* ns = split.table.ns[r];
    const auto in = [&](Phase p) { return seconds(ns[static_cast<int>(p)]); };
    const double working = in(Phase::turns) + in(Phase::lists) + in(Phase::reanchoring) + in(Phase::counting);
    if (working <= 0.0) continue;
    lists += in(Phase::lists);
    const std::string name = r == 0 ? "turns'" : "helper " + std::to_string(r - 1);
    std::printf("%-9s %8.3f %8.3f %8.3f %8.3f %8.3f\n", name.c_str(), in(Phase::turns), in(Phase::lists),
                in(Phase::reanchoring), in(Phase::counting), r == 0 ? in(Phase::waiting) : wall - working);
  }
  std::printf("lists on every thread: %.3f s\n", lists);
}

}  // namespace

int main(int argc, char** argv) {
  // --scale K is this benchmark's own; the rest goes to the library.
  int scale = 1;
  std::vector<char*> rest;
  for (int k = 0; k < argc; ++k) {
    if (k > 0 && std::strcmp(argv[k], "--scale") == 0 && k + 1 < argc) {
      scale = std::atoi(argv[++k]);
      continue;
    }
    rest.push_back(argv[k]);
  }
  if (scale < 1 || scale > maxWorldScale) {
    std::fprintf(stderr, "--scale: 1 to %d\n", maxWorldScale);
    return 2;
  }
  configureScale(scale);
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RegisterBenchmark("startup/picture_24MP_jpeg_decode_and_fit", decodeAndFit24MpJpeg)
      ->Unit(benchmark::kMillisecond);
  auto* prerun = benchmark::RegisterBenchmark(("startup/prerun/scale" + std::to_string(scale)).c_str(), preRun)
                     ->Unit(benchmark::kMillisecond);
  if (scale > 1) prerun->Iterations(1);  // seconds each: --benchmark_repetitions for more
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSplit();
  return 0;
}
