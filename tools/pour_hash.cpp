// Runs the whole silent pre-run for a seed and prints a hash of every ball's
// position, previous position and radius bits. Builds that follow the stated
// float/double precision all print the same hash; a difference means some
// step was contracted, reordered or computed at another precision.
//   pour_hash [--reference] SEED
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "particles.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

std::uint64_t fnv1a(std::uint64_t hash, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int k = 0; k < 4; ++k) {
    hash ^= (bits >> (8 * k)) & 0xffu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  bool reference = false;
  const char* seedText = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--reference") == 0)
      reference = true;
    else
      seedText = argv[k];
  }
  char* end = nullptr;
  const unsigned long seed = seedText != nullptr ? std::strtoul(seedText, &end, 10) : 0;
  if (seedText == nullptr || *end != '\0' || seed > 0xffffffffUL) {
    std::fprintf(stderr, "usage: %s [--reference] SEED   (SEED: 0 to 4294967295)\n", argv[0]);
    return 2;
  }

  activeCount = totalCount;
  seedRandom(static_cast<std::uint32_t>(seed));
  resetParticles();
  runPreRunSchedule(reference ? stepSimulationReference : stepSimulation, [] {});

  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const Particle& p : particles)
    for (const float v : {p.x, p.y, p.prevX, p.prevY, p.radius}) hash = fnv1a(hash, v);
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
