// How often a ball crosses into another strip's interior within a substep,
// for the strips of the prototype in strip_substep.h: the container cut at
// quantiles of the balls' x at the start of the substep, the interior of a
// strip farther than the prototype's band from its cuts. A ball crosses when,
// after any push it takes part in or at the end of the substep, its x lies in
// the interior of a strip other than the one its x at the start was in. The
// first count is of crossings by pushes (before the ball's own turn is over,
// which is what the strips' turns would contend for), the second of those
// at the end of the substep too (integration included). The serial fast
// substep runs; nothing here changes what it does.
//   strip_crossings [GUARD]   (the prototype's guard, 2 px by default)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fast_substep.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

constexpr std::uint32_t seed = 42;
constexpr int frames[] = {100, 300, 460};
constexpr int substeps = 200;
constexpr float largestRadius = 5.9f;  // as the prototype has them
constexpr float slack = 0.05f;

struct Strips {
  std::vector<float> cuts;
  float band = 0.0f;
  int of(float x) const { return static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), x) - cuts.begin()); }
  // The strip whose interior holds x, or -1 (near a cut, or outside).
  int interiorOf(float x) const {
    const int s = of(x);
    if (s > 0 && x - cuts[static_cast<std::size_t>(s - 1)] < band) return -1;
    if (s < static_cast<int>(cuts.size()) && cuts[static_cast<std::size_t>(s)] - x < band) return -1;
    return s;
  }
};

Strips strips;
std::vector<int> startStrip;  // per ball, the strip of its x at the start of the substep
bool crossed = false;

void check(std::int32_t b) {
  const int s = strips.interiorOf(particles[b].x);
  if (s >= 0 && s != startStrip[static_cast<std::size_t>(b)]) crossed = true;
}

void observe(std::int32_t i, std::int32_t j) {
  check(i);
  check(j);
}

// The prototype's cuts for `threads` strips, from the balls as they stand.
void cutFor(int threads, float guard) {
  const std::int32_t n = activeCount;
  strips.band = 2 * largestRadius + 2 * guard + 0.35f * 2 * largestRadius + slack;
  strips.cuts.clear();
  std::vector<float> xs(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) xs[static_cast<std::size_t>(i)] = particles[i].x;
  std::sort(xs.begin(), xs.end());
  for (int t = 1; t < threads; ++t) {
    const float cut = xs[static_cast<std::size_t>(static_cast<std::int64_t>(n) * t / threads)];
    if (!strips.cuts.empty() && cut - strips.cuts.back() < 4 * strips.band) continue;
    strips.cuts.push_back(cut);
  }
  startStrip.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) startStrip[static_cast<std::size_t>(i)] = strips.of(particles[i].x);
}

}  // namespace

int main(int argc, char** argv) {
  const float guard = argc > 1 ? static_cast<float>(std::atof(argv[1])) : 2.0f;
  configureScale(4);
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  activeCount = startCount;
  std::vector<std::vector<Particle>> pools;
  std::vector<std::int32_t> counts;
  int frame = 0;
  for (const int f : frames) {
    while (frame < f) runTick(), ++frame;
    pools.push_back(snapshotPool());
    counts.push_back(activeCount);
  }
  std::printf("scale 4, seed %u, guard %.1f px: substeps (of %d) with a ball that crosses into another strip's "
              "interior\n%6s %8s %8s %10s %10s\n",
              seed, static_cast<double>(guard), substeps, "frame", "strips", "balls", "by pushes", "by the end");
  for (std::size_t k = 0; k < pools.size(); ++k)
    for (const int threads : {2, 4}) {
      restorePool(pools[k]);
      activeCount = counts[k];
      int pushed = 0, crossings = 0;
      setPushObserver(observe);
      for (int s = 0; s < substeps; ++s) {
        if (s % substepsPerTick == 0 && activeCount != totalCount) activeCount += growthPerTick;
        cutFor(threads, guard);
        crossed = false;
        stepSimulation();
        pushed += crossed;
        for (std::int32_t i = 0; i < activeCount; ++i) check(i);
        crossings += crossed;
      }
      setPushObserver(nullptr);
      std::printf("%6d %8zu %8d %10d %10d\n", frames[k], strips.cuts.size() + 1, counts[k], pushed, crossings);
    }
  return 0;
}
