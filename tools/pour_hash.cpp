// Runs the whole silent pre-run for a seed and prints a hash of every ball's
// position, previous position and radius bits. Builds that follow the stated
// float/double precision all print the same hash; a difference means some
// step was contracted, reordered or computed at another precision.
//   pour_hash [--reference] [--scale K] SEED
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "particles.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

int main(int argc, char** argv) {
  bool reference = false;
  int scale = 1;
  const char* seedText = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--reference") == 0)
      reference = true;
    else if (std::strcmp(argv[k], "--scale") == 0 && k + 1 < argc)
      scale = std::atoi(argv[++k]);
    else
      seedText = argv[k];
  }
  char* end = nullptr;
  const unsigned long seed = seedText != nullptr ? std::strtoul(seedText, &end, 10) : 0;
  if (seedText == nullptr || *end != '\0' || seed > 0xffffffffUL || scale < 1 || scale > maxWorldScale) {
    std::fprintf(stderr, "usage: %s [--reference] [--scale K] SEED   (SEED: 0 to 4294967295, K: 1 to %d)\n", argv[0],
                 maxWorldScale);
    return 2;
  }

  configureScale(scale);
  activeCount = totalCount;
  seedRandom(static_cast<std::uint32_t>(seed));
  resetParticles();
  runPreRunSchedule(reference ? stepSimulationReference : stepSimulation, [] {});

  const std::span<const Particle> pool = allParticles();
  const std::uint64_t hash = poolHash(pool.data(), pool.data() + pool.size());
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
