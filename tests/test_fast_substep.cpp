// The fast substep against the exhaustive reference, every field bit for bit
// after every substep: whole pre-runs, the visible replay, and hostile states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fast_substep.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

// Runs one substep both ways from the current pool and checks that they agree;
// leaves the pool as both left it.
::testing::AssertionResult substepsAgree() {
  const auto before = snapshotPool();
  stepSimulationReference();
  const auto reference = snapshotPool();
  restorePool(before);
  stepSimulation();
  const auto fast = snapshotPool();
  const int diff = firstDifference(reference, fast);
  if (diff < 0) return ::testing::AssertionSuccess();
  const Particle& r = reference[diff];
  const Particle& f = fast[diff];
  return ::testing::AssertionFailure() << "ball " << diff << " differs: reference (" << r.x << ", " << r.y << ") prev ("
                                       << r.prevX << ", " << r.prevY << "), fast (" << f.x << ", " << f.y << ") prev ("
                                       << f.prevX << ", " << f.prevY << ")";
}

class FastSubstepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = snapshotPool();
    resetFastSubstepStats();
    setListHelperFrom(1000);  // the helpers at scale 1 too, where these tests pour
  }
  void TearDown() override {
    restorePool(saved);
    activeCount = totalCount;
    resetFastSubstepStats();
    setListHelperFrom(defaultListHelperFrom());
    setListHelpers(-1);
  }

  // The tick schedule from `count`, checking every substep; stops at the first
  // difference.
  void compareSchedule(std::int32_t count, int ticks) {
    activeCount = count;
    for (int tick = 0; tick < ticks; ++tick) {
      if (activeCount != totalCount) activeCount += growthPerTick;
      for (int s = 0; s < substepsPerTick; ++s) ASSERT_TRUE(substepsAgree()) << "tick " << tick << ", substep " << s;
    }
  }

  std::vector<Particle> saved;
};

TEST_F(FastSubstepTest, WholePreRunsAgreeForSeveralSeeds) {
  for (const std::uint32_t seed : {1u, 1767070000u, 4000000000u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    activeCount = totalCount;
    seedRandom(seed);
    resetParticles();
    compareSchedule(0, 400);
  }
  const FastSubstepStats stats = fastSubstepStats();
  // The fast path really ran, testing few pairs.
  EXPECT_EQ(stats.exhaustiveFallbacks, 0);
  EXPECT_LT(stats.candidates, stats.substeps * 10 * totalCount);
}

TEST_F(FastSubstepTest, VisibleReplayAgreesThroughFrameSevenSixty) {
  activeCount = totalCount;
  seedRandom(1767075000u);
  resetParticles();
  compareSchedule(startCount, 760);
}

// Runs `substeps` substeps from a hand-made state of `n` balls.
void compareFrom(const std::vector<Particle>& balls, int substeps) {
  for (std::size_t i = 0; i < balls.size(); ++i) particles[i] = balls[i];
  activeCount = static_cast<std::int32_t>(balls.size());
  for (int s = 0; s < substeps; ++s) ASSERT_TRUE(substepsAgree()) << "substep " << s;
}

std::vector<Particle> scattered(int n, float cx, float cy, float spread, std::uint32_t seed) {
  seedRandom(seed);
  std::vector<Particle> balls;
  for (int i = 0; i < n; ++i) {
    const float a = static_cast<float>(nextRandom()) / randomMax * 6.2831853f;
    const float d = std::sqrt(static_cast<float>(nextRandom()) / randomMax) * spread;
    Particle p = ballAt(cx + d * std::cos(a), cy + d * std::sin(a), 1.9f + 4.0f * nextRandom() / randomMax);
    p.prevX = p.x + (nextRandom() % 5 - 2) * 0.5f;  // some start moving
    balls.push_back(p);
  }
  return balls;
}

struct HostileCase {
  std::string name;
  std::vector<Particle> balls;
  int substeps;
};

std::vector<HostileCase> hostileCases() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<HostileCase> cases;

  auto pile = scattered(3000, 320, 400, 70, 11);  // far denser than a real pile
  cases.push_back({"dense pile of 3000", pile, 10});

  auto coincident = scattered(600, 320, 300, 150, 12);
  for (std::size_t i = 1; i < coincident.size(); i += 3) {
    coincident[i].x = coincident[i - 1].x;
    coincident[i].y = coincident[i - 1].y;
  }
  cases.push_back({"coincident triples", coincident, 20});

  auto close = scattered(600, 320, 300, 150, 13);
  for (std::size_t i = 1; i < close.size(); i += 2) {
    close[i].x = close[i - 1].x + 0.01f;
    close[i].y = close[i - 1].y;
  }
  cases.push_back({"pairs 0.01 apart", close, 20});

  auto outside = scattered(1000, 320, 240, 200, 14);
  const float far[][2] = {{1e5f, 240}, {-3e4f, -3e4f}, {5000, 5000}, {4095.9f, 4096.1f}, {700, 540}, {-100, 600},
                          {inf, 240},  {320, -inf},    {nan, 300},   {nan, nan},         {inf, inf}, {1e38f, -1e38f}};
  for (std::size_t k = 0; k < std::size(far); ++k) {
    outside[50 * k + 7].x = far[k][0];
    outside[50 * k + 7].y = far[k][1];
    outside[50 * k + 7].prevX = far[k][0];
    outside[50 * k + 7].prevY = far[k][1];
  }
  outside[400].prevX = nan;  // moving towards nowhere
  outside[401].prevY = -inf;
  outside[402].x = outside[403].x = 700.0f;  // coincident outside the container and off the grid
  outside[402].y = outside[403].y = -70.0f;
  cases.push_back({"far outside, infinite and NaN", outside, 20});

  std::vector<Particle> spot(3000, ballAt(320, 240, 3.0f));
  for (std::size_t i = 0; i < spot.size(); ++i) spot[i].radius = 1.9f + 0.001f * static_cast<float>(i % 4000);
  cases.push_back({"all 3000 in one spot", spot, 3});

  // Many balls escaping their margin at once, in one substep and across many.
  auto fast = scattered(2000, 320, 300, 160, 15);
  for (std::size_t i = 0; i < fast.size(); i += 7) fast[i].prevY = fast[i].y - 4.0f;
  cases.push_back({"many fast balls", fast, 30});

  for (const int n : {1, 10, 2999, 3000})
    cases.push_back({"count " + std::to_string(n), scattered(n, 320, 330, 140, 16 + n), 20});
  return cases;
}

TEST_F(FastSubstepTest, HostileStatesAgree) {
  // Both ways of building the lists: on this thread, and by the helper thread
  // while the turns run (from 1000 balls on).
  for (const bool helper : {true, false}) {
    setListHelper(helper);
    for (const HostileCase& c : hostileCases()) {
      SCOPED_TRACE(c.name + (helper ? ", helper thread" : ", one thread"));
      resetFastSubstepStats();
      compareFrom(c.balls, c.substeps);
    }
  }
  setListHelper(true);
}

// The lists built by the helper thread are those built on one thread: the
// same pushes and the same candidates, whichever thread built which chunk.
TEST_F(FastSubstepTest, HelperThreadListsAreTheOneThreadLists) {
  std::vector<Particle> ends[2];
  FastSubstepStats stats[2];
  for (const bool helper : {false, true}) {
    setListHelper(helper);
    resetFastSubstepStats();
    activeCount = totalCount;
    seedRandom(1767070000u);
    resetParticles();
    runPreRunSchedule(stepSimulation, [] {});
    ends[helper] = snapshotPool();
    stats[helper] = fastSubstepStats();
  }
  setListHelper(true);
  EXPECT_EQ(firstDifference(ends[0], ends[1]), -1);
  EXPECT_EQ(stats[0].candidates, stats[1].candidates);
  EXPECT_EQ(stats[0].escapes, stats[1].escapes);
  EXPECT_EQ(stats[0].rebuilds, stats[1].rebuilds);
}

// Every field of every ball after every substep of a pre-run, as one hash a
// substep (a full copy of each would take 200 MB).
std::vector<std::uint64_t> hashesOfPreRun(std::uint32_t seed) {
  std::vector<std::uint64_t> hashes;
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  runPreRunSchedule(
      [&] {
        stepSimulation();
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (std::int32_t i = 0; i < particleCapacity; ++i) {
          const Particle& p = particles[i];
          for (const float v : {p.x, p.y, p.prevX, p.prevY, p.accelX, p.accelY, p.radius})
            hash = (hash ^ floatBits(v)) * 0x100000001b3ull;
        }
        hashes.push_back(hash);
      },
      [] {});
  return hashes;
}

// The lists are the same whether one, two or four threads build them (no
// helper, one, three), after every substep, whatever the timing.
TEST_F(FastSubstepTest, AnyNumberOfHelpersGivesTheSameSubsteps) {
  setListHelpers(0);
  const std::vector<std::uint64_t> alone = hashesOfPreRun(1767071111u);
  const auto aloneEnd = snapshotPool();
  for (const int helpers : {1, 3}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    setListHelpers(helpers);
    const std::vector<std::uint64_t> shared = hashesOfPreRun(1767071111u);
    ASSERT_EQ(shared.size(), alone.size());
    const auto first = std::mismatch(alone.begin(), alone.end(), shared.begin());
    EXPECT_EQ(first.first, alone.end()) << "first differs after substep " << first.first - alone.begin();
    EXPECT_EQ(firstDifference(snapshotPool(), aloneEnd), -1);
  }
}

// The same at the larger scales, where the helpers build the lists of every
// rebuild, with up to seven of them (more than there are processors, often):
// the pile after the whole pre-run, every field, at scales 2 and 3. (Half a
// minute on four processors.) The pairs tested on the way are not compared:
// each pour starts from the margins the last one left, which differ.
class LargerPourTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    setListHelpers(-1);
    configureScale(1);
  }
  static FastSubstepStats pourWith(int helpers) {
    setListHelpers(helpers);
    resetFastSubstepStats();
    seedRandom(42u);
    resetParticles();
    runPreRunSchedule(stepSimulation, [] {});
    return fastSubstepStats();
  }
};

TEST_P(LargerPourTest, AnyHelperCountPoursTheSamePile) {
  configureScale(GetParam());
  const FastSubstepStats alone = pourWith(0);
  const auto aloneEnd = snapshotPool();
  EXPECT_EQ(alone.exhaustiveFallbacks, 0);
  for (const int helpers : {1, 2, 3, 7}) {
    SCOPED_TRACE(std::to_string(helpers) + " helpers");
    const FastSubstepStats shared = pourWith(helpers);
    EXPECT_EQ(firstDifference(snapshotPool(), aloneEnd), -1);
    EXPECT_EQ(shared.exhaustiveFallbacks, 0);
  }
}

// Under the sanitizers scale 3 would take minutes; check-builds.sh hashes it
// with each helper count.
#ifdef POURTRAIT_SANITIZED
INSTANTIATE_TEST_SUITE_P(K, LargerPourTest, ::testing::Values(2));
#else
INSTANTIATE_TEST_SUITE_P(K, LargerPourTest, ::testing::Values(2, 3));
#endif

TEST_F(FastSubstepTest, StateReplacedBetweenSubstepsIsHandled) {
  // Nothing may assume that the pool carries on from the last call: positions,
  // radii or the count may change between calls.
  auto a = scattered(2000, 320, 330, 140, 21);
  compareFrom(a, 3);
  auto b = a;
  for (Particle& p : b) p.radius = 5.9f;  // same positions, bigger balls
  compareFrom(b, 3);
  auto c = scattered(2000, 320, 330, 140, 22);  // new positions
  compareFrom(c, 3);
  c.resize(1500);
  compareFrom(c, 3);
  activeCount = 0;
  stepSimulation();
  compareFrom(a, 3);
}

// While the turns run, the helpers count the balls whose turns are over for
// the next rebuild. A ball moved from outside before that rebuild, by one
// coordinate alone, must be indexed where it is then.
TEST_F(FastSubstepTest, BallMovedAfterTheCountAheadIsIndexedWhereItIs) {
  for (const bool alongX : {true, false}) {
    SCOPED_TRACE(alongX ? "x" : "y");
    activeCount = totalCount;
    seedRandom(1767072000u);
    resetParticles();
    compareSchedule(0, 150);  // a moving pile of 1500 balls: every substep rebuilds
    const std::int32_t n = activeCount;
    // Ball a is put onto ball b, far from where it was (it is less than 3 px
    // from it the other way).
    const std::int32_t b = n / 3;
    std::int32_t a = -1;
    for (std::int32_t i = 0; i < n && a < 0; ++i) {
      const Particle& p = particles[i];
      const bool apart = std::fabs(p.x - particles[b].x) + std::fabs(p.y - particles[b].y) > 60.0f;
      const float across = alongX ? p.y - particles[b].y : p.x - particles[b].x;
      if (apart && std::fabs(across) < 3.0f) a = i;
    }
    ASSERT_GE(a, 0);
    Particle& p = particles[a];
    const float shift = alongX ? particles[b].x + 1.0f - p.x : particles[b].y + 1.0f - p.y;
    (alongX ? p.x : p.y) += shift;
    (alongX ? p.prevX : p.prevY) += shift;  // moved, not set moving
    const FastSubstepStats before = fastSubstepStats();
    for (int s = 0; s < 3; ++s) ASSERT_TRUE(substepsAgree()) << "substep " << s;
    EXPECT_EQ(fastSubstepStats().rebuilds, before.rebuilds + 3);
  }
}

TEST_F(FastSubstepTest, KeptIndexCarriesNudgedBallsOverManySubsteps) {
  // A settled pile keeps its index from substep to substep. Balls moved from
  // outside are re-anchored and registered once, then carried over while they
  // stay put. Nudging the same few balls again and again, by more than the
  // margin, moves balls that are already re-anchored.
  activeCount = totalCount;
  seedRandom(1767071000u);
  resetParticles();
  runPreRunSchedule(stepSimulation, [] {});
  resetFastSubstepStats();
  seedRandom(31);
  std::vector<std::int32_t> nudged;
  for (int k = 0; k < 8; ++k) nudged.push_back(nextRandom() % totalCount);
  for (int s = 0; s < 60; ++s) {
    if (s % 3 == 1) {
      for (std::size_t k = 0; k < nudged.size(); ++k) {
        Particle& p = particles[nudged[k]];
        const float shift = (s / 3 + k) % 2 == 0 ? 1.2f + 0.25f * static_cast<float>(k) : -1.4f;
        p.x += shift;
        p.prevX += shift;  // moved, not set moving
      }
    }
    ASSERT_TRUE(substepsAgree()) << "substep " << s;
  }
  const FastSubstepStats stats = fastSubstepStats();
  // The kept index was really used, and balls really left their margins.
  EXPECT_LT(stats.rebuilds, stats.substeps / 2);
  EXPECT_GT(stats.escapes, 60);
}

// 200 balls of radius 3 at rest, 20 px apart (enough for the grid), leaving
// the rectangle (x0, x1) x (y0, y1) free.
std::vector<Particle> restingLattice(float x0, float x1, float y0, float y1) {
  std::vector<Particle> balls;
  for (int row = 0; balls.size() < 200; ++row)
    for (int col = 0; col < 19 && balls.size() < 200; ++col) {
      const float x = 140.0f + 20.0f * static_cast<float>(col), y = 140.0f + 20.0f * static_cast<float>(row);
      if (x > x0 && x < x1 && y > y0 && y < y1) continue;
      balls.push_back(ballAt(x, y, 3.0f));
    }
  return balls;
}

TEST_F(FastSubstepTest, BallThrownDuringATurnIsFoundByEarlierTurnsNextSubstep) {
  // Ball 150 is thrown about 5 px by ball 20's push, during ball 20's turn.
  // Ball 10, whose turn is over by then, is where it lands. Stopped there, the
  // thrown ball stays within its margin, the index is kept, and ball 10 must
  // still find it in the next substep.
  std::vector<Particle> balls = restingLattice(270.0f, 340.0f, 270.0f, 330.0f);  // room for the three
  const std::int32_t early = 10, pusher = 20, thrown = 150;
  balls[early] = ballAt(311.0f, 300.0f, 3.0f);
  balls[pusher] = ballAt(300.0f, 300.0f, 3.0f);
  balls[thrown] = ballAt(301.0f, 300.0f, 3.0f);
  compareFrom(balls, 1);
  Particle& p = particles[thrown];
  ASSERT_GT(p.x, 304.0f);  // it was thrown towards ball 10
  p.x = p.prevX;  // stopped where the throw left it
  p.y = p.prevY;
  const FastSubstepStats before = fastSubstepStats();
  ASSERT_TRUE(substepsAgree());
  EXPECT_EQ(fastSubstepStats().rebuilds, before.rebuilds);  // the index was kept
}

TEST_F(FastSubstepTest, BallThatLeavesItsMarginInItsOwnTurnIsFoundByEarlierTurnsNextSubstep) {
  // Ball 20's own turn pushes it about 3.4 px away from ball 150, out of its
  // margin and into ball 10, whose turn is over by then. Ball 10 was too far
  // from it to be a partner when the index was built. Stopped there, ball 20
  // stays within its new margin, the index is kept, and ball 10 must find it
  // in the next substep.
  std::vector<Particle> balls = restingLattice(250.0f, 360.0f, 270.0f, 330.0f);
  const std::int32_t early = 10, turn = 20, pusher = 150;
  const float r = 5.9f, margin = 1.0f, slack = 0.05f;
  balls[early] = ballAt(286.0f, 300.0f, r);
  balls[turn] = ballAt(300.0f, 300.0f, r);
  balls[pusher] = ballAt(302.0f, 300.0f, r);
  ASSERT_GT(balls[turn].x - balls[early].x, 2.0f * (r + margin) + slack);  // no partners at the build
  compareFrom(balls, 1);
  for (const std::int32_t b : {turn, pusher}) {
    Particle& p = particles[b];
    p.x = p.prevX;  // stopped where the pushes left it
    p.y = p.prevY;
  }
  ASSERT_LT(particles[turn].x - particles[early].x, 2.0f * r);  // they overlap now
  const FastSubstepStats before = fastSubstepStats();
  ASSERT_TRUE(substepsAgree());
  EXPECT_EQ(fastSubstepStats().rebuilds, before.rebuilds);  // the index was kept
}

}  // namespace
