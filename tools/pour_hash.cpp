// Runs the whole silent pre-run for a seed and prints a hash of every ball's
// position, previous position and radius bits. Builds that follow the stated
// float/double precision all print the same hash; a difference means some
// step was contracted, reordered or computed at another precision.
//   pour_hash [--reference] [--scale K] [--helpers N] [--stats] SEED
// --helpers sets how many helper threads build the partner lists (by default
// one fewer than the processors it may use); the hash is the same for any
// number. --stats prints what the fast substep did to stderr.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "particles.h"
#include "prerun.h"
#include "fast_substep.h"
#include "random.h"
#include "substep.h"

int main(int argc, char** argv) {
  bool reference = false;
  bool stats = false;
  int scale = 1;
  int helpers = -1;
  const char* seedText = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--reference") == 0)
      reference = true;
    else if (std::strcmp(argv[k], "--scale") == 0 && k + 1 < argc)
      scale = std::atoi(argv[++k]);
    else if (std::strcmp(argv[k], "--helpers") == 0 && k + 1 < argc)
      helpers = std::atoi(argv[++k]);
    else if (std::strcmp(argv[k], "--stats") == 0)
      stats = true;
    else
      seedText = argv[k];
  }
  char* end = nullptr;
  const unsigned long seed = seedText != nullptr ? std::strtoul(seedText, &end, 10) : 0;
  if (seedText == nullptr || *end != '\0' || seed > 0xffffffffUL || scale < 1 || scale > maxWorldScale ||
      helpers < -1) {
    std::fprintf(stderr,
                 "usage: %s [--reference] [--scale K] [--helpers N] [--stats] SEED   (SEED: 0 to 4294967295, K: 1 to "
                 "%d, N: 0 or more)\n",
                 argv[0], maxWorldScale);
    return 2;
  }

  configureScale(scale);
  setListHelpers(helpers);
  activeCount = totalCount;
  seedRandom(static_cast<std::uint32_t>(seed));
  resetParticles();
  runPreRunSchedule(reference ? stepSimulationReference : stepSimulation, [] {});

  const std::span<const Particle> pool = allParticles();
  const std::uint64_t hash = poolHash(pool.data(), pool.data() + pool.size());
  if (stats) {
    const FastSubstepStats s = fastSubstepStats();
    std::fprintf(stderr, "substeps %lld, rebuilds %lld, exhaustive %lld, escapes %lld, candidates %lld\n",
                 static_cast<long long>(s.substeps), static_cast<long long>(s.rebuilds),
                 static_cast<long long>(s.exhaustiveFallbacks), static_cast<long long>(s.escapes),
                 static_cast<long long>(s.candidates));
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
