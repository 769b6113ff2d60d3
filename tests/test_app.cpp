// The frame arithmetic, the tick schedule and the determinism of a whole pour.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "frame.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"

namespace {

TEST(Frame, BallIsDrawnAsASquareOfTwoRadii) {
  struct Case {
    float x, y, radius;
    SDL_Rect want;
  };
  const Case cases[] = {
      {50.5f, 20.2f, 3.5f, {47, 16, 7, 7}},
      {320.0f, 3.8f, 1.9f, {318, 1, 3, 3}},     // 3.8 - 1.9 = 1.9 -> 1; 2 * 1.9 = 3.8 -> 3
      {1.0f, 479.9f, 5.9f, {-4, 474, 11, 11}},  // negative sides truncate toward zero
      {2.5f, 2.0f, 3.0f, {0, -1, 6, 6}},        // -0.5 -> 0, not -1
  };
  for (const Case& c : cases) {
    const SDL_Rect r = ballRect(ballAt(c.x, c.y, c.radius));
    EXPECT_EQ(r.x, c.want.x) << c.x;
    EXPECT_EQ(r.y, c.want.y) << c.y;
    EXPECT_EQ(r.w, c.want.w) << c.radius;
    EXPECT_EQ(r.h, c.want.h) << c.radius;
  }
}

// Draws the pool one way into a fresh frame-sized surface and returns its bytes.
std::vector<std::uint8_t> render(void (*draw)(SDL_Renderer*)) {
  FrameSurface target(windowWidth, windowHeight);
  EXPECT_TRUE(target.ok()) << SDL_GetError();
  SDL_SetRenderDrawColor(target.renderer, 25, 25, 25, 255);
  SDL_RenderClear(target.renderer);
  draw(target.renderer);
  SDL_RenderFlush(target.renderer);
  const auto* bytes = static_cast<const std::uint8_t*>(target.surface->pixels);
  return {bytes, bytes + static_cast<std::size_t>(target.surface->pitch) * target.surface->h};
}

TEST(Frame, OneBatchDrawsExactlyThePixelsOfTheSquares) {
  const auto saved = snapshotPool();
  colourfulPileWithEdgeBalls(pourAndSettle, seedRandom);
  EXPECT_EQ(render(drawBalls), render(drawBallsOneByOne));
  restorePool(saved);
  activeCount = totalCount;
}

TEST(Frame, PacingAndReport) {
  struct Case {
    int elapsed, delay;
    const char* fps;
  };
  const Case cases[] = {{0, 33, "1000"}, {1, 32, "500"}, {32, 1, "30"}, {33, 0, "29"}, {40, 0, "24"}, {999, 0, "1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(frameDelay(c.elapsed), c.delay) << c.elapsed;
    EXPECT_EQ(frameReport(c.elapsed, -450), std::string("FPS: ") + c.fps + "\n NUM:-450\n") << c.elapsed;
  }
  EXPECT_EQ(frameReport(10, 3000), "FPS: 90\n NUM:3000\n");
}

TEST(Schedule, ProgressFiguresAtTheMultiplesOf370) {
  std::vector<int> figures;
  for (std::int32_t count = 10; count <= totalCount; count += 10)
    if (count % 37 == 0) figures.push_back(progressPercent(count, totalCount));
  EXPECT_EQ(figures, (std::vector<int>{12, 24, 37, 49, 61, 74, 86, 98}));
}

class PourTest : public ::testing::Test {
 protected:
  void TearDown() override { activeCount = totalCount; }
};

TEST_F(PourTest, VisibleCountsDelayThePourBySixtyFrames) {
  // The first 60 frames change nothing, and their reports show the count
  // climbing from -600.
  activeCount = startCount;
  std::vector<std::int32_t> reported;
  for (int frame = 1; frame <= 60; ++frame) {
    const auto before = snapshotPool();
    runTick();
    EXPECT_EQ(firstDifference(before, snapshotPool()), -1) << "frame " << frame;
    if (frame % reportEvery == 0) reported.push_back(activeCount);
  }
  EXPECT_EQ(reported, (std::vector<std::int32_t>{-450, -300, -150, 0}));
  EXPECT_EQ(activeCount, 0);
}

// Runs the whole pre-run schedule from a reset with `seed`.
std::vector<Particle> pourFrom(std::uint32_t seed) {
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  pourAndSettle(nullptr);
  return snapshotPool();
}

TEST_F(PourTest, SameSeedGivesABitIdenticalPileAfterTheWholePour) {
  const auto first = pourFrom(1767069000u);
  EXPECT_EQ(activeCount, totalCount);
  const auto second = pourFrom(1767069000u);
  EXPECT_EQ(firstDifference(first, second), -1);

  // The pile has really formed: every ball is inside the container and has
  // fallen from its spawn point near the top.
  int low = 0;
  for (const Particle& p : first) {
    const float ex = p.x - 320, ey = p.y - 240;
    EXPECT_LT(ex * ex + ey * ey, 241.0f * 241.0f);
    low += p.y > 240;
  }
  EXPECT_GT(low, totalCount / 2);

  // And the seed matters.
  EXPECT_NE(firstDifference(first, pourFrom(1767069001u)), -1);
}

}  // namespace
