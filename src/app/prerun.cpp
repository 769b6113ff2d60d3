/*
 * Runs the pour once unseen, colours each ball from the picture at the place where it settled,
 * then restores the seed so that the visible pour can repeat the motion in those colours.
 * Everything works on the global particles and activeCount, so the order of seeding, resetting and
 * setting the count matters.
 */
#include "prerun.h"

#include <cmath>

#include "frame.h"
#include "particles.h"
#include "random.h"
#include "substep.h"

void configureScale(int scale) {
  setWorldScale(scale);
  growthPerTick = totalCount / growthTicks;
  // Starts below zero, so that emptyFrames ticks of growth bring the count to 0 before any ball
  // appears.
  startCount = -emptyFrames * growthPerTick;
  windowWidth = 640 * scale;
  windowHeight = 480 * scale;
}

void runTick() {
  // Growth stops only on an exact hit, so totalCount - startCount must be a multiple of
  // growthPerTick.
  if (activeCount != totalCount) activeCount += growthPerTick;
  for (int s = 0; s < substepsPerTick; ++s) stepSimulation();
}

int progressPercent(std::int32_t count, std::int32_t total) {
  return static_cast<int>(std::trunc(static_cast<float>(count) / static_cast<float>(total) * 100.0f));
}

bool pourAndSettle(std::FILE* progress, PreRunControl* control) {
  bool finished = true;
  runPreRunSchedule(stepSimulation, [&] {
    if (activeCount % 37 == 0 && progress != nullptr) {
      std::fprintf(progress, "%d%%\n", progressPercent(activeCount, totalCount));
      std::fflush(progress);
    }
    if (control == nullptr) return true;
    control->ticks.fetch_add(1, std::memory_order_relaxed);
    // Cancelling takes effect after a whole tick, and the captured flag carries the outcome to the
    // caller.
    finished = !control->cancel.load(std::memory_order_relaxed);
    return finished;
  });
  return finished;
}

bool settleAndColor(const SourceImage& image, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  if (!pourAndSettle(progress, control)) return false;

  // Colours must be looked up before the reset below, while the balls still stand where they
  // settled.
  for (std::int32_t i = 0; i < activeCount; ++i) {
    Particle& p = particles[i];
    const Color c = colorAt(image, p.x, p.y, windowHeight);
    p.red = c.red;
    p.green = c.green;
    p.blue = c.blue;
  }

  seedRandom(seed);
  resetParticles();
  return true;
}

bool preparePour(const SourceImage& image, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  seedRandom(seed);
  activeCount = totalCount;
  resetParticles();
  if (!settleAndColor(image, seed, progress, control)) return false;
  activeCount = startCount;
  return true;
}

void replayPour(std::uint32_t seed) {
  seedRandom(seed);
  activeCount = totalCount;
  resetParticles();
  activeCount = startCount;
}
