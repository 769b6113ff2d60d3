// Larger worlds: --scale K makes everything K times larger with K^2 times the
// balls, and the pour at every K is still an exact replay of its pre-run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fast_substep.h"
#include "frame.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

class ScaleTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { configureScale(1); }
};

TEST_P(ScaleTest, EverythingIsKTimesLargerAndTheScheduleKeepsItsFrames) {
  const int k = GetParam();
  configureScale(k);
  EXPECT_EQ(windowWidth, 640 * k);
  EXPECT_EQ(windowHeight, 480 * k);
  EXPECT_EQ(world.centerX, 320.0f * k);
  EXPECT_EQ(world.centerY, 240.0f * k);
  EXPECT_EQ(world.containerRadius, 240.0f * k);
  EXPECT_EQ(particleCapacity, 3000 * k * k);
  EXPECT_EQ(totalCount, 3000 * k * k);
  EXPECT_EQ(activeCount, totalCount);
  EXPECT_EQ(growthPerTick, 10 * k * k);
  EXPECT_EQ(startCount, -600 * k * k);
  EXPECT_EQ(sharpestFrame, 460);

  // Spawned at the top centre, with the sizes of scale 1.
  seedRandom(17);
  resetParticles();
  for (const Particle& p : allParticles()) {
    ASSERT_EQ(p.x, world.centerX);
    ASSERT_EQ(p.y, p.radius + p.radius);
    ASSERT_GE(p.radius, 1.9f);
    ASSERT_LE(p.radius, 5.9f);
  }
}

TEST_P(ScaleTest, TheReplayMeetsTheEndOfThePreRunBitForBit) {
  const int k = GetParam();
#ifdef POURTRAIT_SANITIZED
  // Minutes under the sanitizers; the code they run is the same as at scale 2.
  if (k > 2) GTEST_SKIP() << "scale " << k << " runs in the optimised build";
#endif
  configureScale(k);
  const std::uint32_t seed = 1767072000u + k;
  seedRandom(seed);
  resetParticles();
  std::FILE* progress = std::tmpfile();
  pourAndSettle(progress);
  const auto settled = snapshotPool();
  std::rewind(progress);
  std::string lines;
  for (int c; (c = std::fgetc(progress)) != EOF;) lines += static_cast<char>(c);
  std::fclose(progress);
  EXPECT_EQ(lines, "12%\n24%\n37%\n49%\n61%\n74%\n86%\n98%\n");

  // Nearly every ball stays in the container, and the pile has settled low.
  int inside = 0, low = 0;
  for (const Particle& p : settled) {
    const float ex = p.x - world.centerX, ey = p.y - world.centerY, r = world.containerRadius + 1.0f;
    inside += ex * ex + ey * ey < r * r;
    low += p.y > world.centerY;
  }
  EXPECT_GE(inside, totalCount - 10);
  EXPECT_GT(low, totalCount / 2);

  seedRandom(seed);
  resetParticles();
  activeCount = startCount;
  for (int frame = 0; frame < sharpestFrame; ++frame) runTick();
  EXPECT_EQ(firstDifference(settled, snapshotPool()), -1);
}

INSTANTIATE_TEST_SUITE_P(K, ScaleTest, ::testing::Values(1, 2, 3, 4));

// The fast substep against the exhaustive loop: the first 300 substeps of a
// pre-run at scales 2 to 4 (up to 9600 balls, with the margins of those
// scales), field by field after every one.
class LargerScaleTest : public ScaleTest {};

TEST_P(LargerScaleTest, FastSubstepEqualsTheExhaustiveLoop) {
  configureScale(GetParam());
  seedRandom(1767070000u);
  resetParticles();
  resetFastSubstepStats();
  activeCount = 0;
  for (int substep = 0; substep < 300; ++substep) {
    if (substep % substepsPerTick == 0) activeCount += growthPerTick;
    const auto before = snapshotPool();
    stepSimulationReference();
    const auto reference = snapshotPool();
    restorePool(before);
    stepSimulation();
    ASSERT_EQ(firstDifference(reference, snapshotPool()), -1) << "substep " << substep;
  }
  EXPECT_EQ(fastSubstepStats().exhaustiveFallbacks, 0);
}

INSTANTIATE_TEST_SUITE_P(K, LargerScaleTest, ::testing::Values(2, 3, 4));

}  // namespace
