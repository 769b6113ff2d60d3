#include "prerun.h"

#include <cmath>

#include "frame.h"
#include "particles.h"
#include "random.h"
#include "substep.h"

void configureScale(int scale) {
  setWorldScale(scale);
  growthPerTick = totalCount / growthTicks;
  startCount = -emptyFrames * growthPerTick;
  windowWidth = 640 * scale;
  windowHeight = 480 * scale;
}

void runTick() {
  if (activeCount != totalCount) activeCount += growthPerTick;
  for (int s = 0; s < substepsPerTick; ++s) stepSimulation();
}

int progressPercent(std::int32_t count, std::int32_t total) {
  return static_cast<int>(std::trunc(static_cast<float>(count) / static_cast<float>(total) * 100.0f));
}

void pourAndSettle(std::FILE* progress) {
  runPreRunSchedule(stepSimulation, [progress] {
    if (activeCount % 37 == 0 && progress != nullptr) {
      std::fprintf(progress, "%d%%\n", progressPercent(activeCount, totalCount));
      std::fflush(progress);
    }
  });
}

void settleAndColor(const SourceImage& image, std::uint32_t seed, std::FILE* progress) {
  pourAndSettle(progress);

  for (std::int32_t i = 0; i < activeCount; ++i) {
    Particle& p = particles[i];
    const Color c = colorAt(image, p.x, p.y, windowHeight);
    p.red = c.red;
    p.green = c.green;
    p.blue = c.blue;
  }

  seedRandom(seed);
  resetParticles();
}

void preparePour(const SourceImage& image, std::uint32_t seed, std::FILE* progress) {
  seedRandom(seed);
  activeCount = totalCount;
  resetParticles();
  settleAndColor(image, seed, progress);
  activeCount = startCount;
}

void replayPour(std::uint32_t seed) {
  seedRandom(seed);
  activeCount = totalCount;
  resetParticles();
  activeCount = startCount;
}
