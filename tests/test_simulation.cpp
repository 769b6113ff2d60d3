// The pool, the random source and the reference substep, against values
// worked out step by step from the stated float/double arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "particles.h"
#include "pool_helpers.h"
#include "random.h"
#include "substep.h"

namespace {

// The pool is global: every test starts from a clean one and leaves it so.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { saved = snapshotPool(); }
  void TearDown() override {
    restorePool(saved);
    // The tests below set activeCount to values such as 1, 2 or -600, so it is put back here along
    // with the balls.
    activeCount = totalCount;
  }
  std::vector<Particle> saved;
};

// ---- random source ----

TEST(RandomSource, ValuesStayInRangeAndReachBothEnds) {
  seedRandom(12345);
  // Each extreme starts at the opposite end, so the first draw already replaces both. The fixed
  // seed keeps the outcome the same on every run.
  int lo = randomMax, hi = 0;
  for (int k = 0; k < 200000; ++k) {
    const int v = nextRandom();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, randomMax);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, randomMax);
}

TEST(RandomSource, ReseedingRepeatsTheSequenceAndOtherSeedsDiffer) {
  auto draw = [](std::uint32_t seed) {
    seedRandom(seed);
    // Two draws per ball, as many as a full pool needs, since spawnParticle takes a pair.
    std::vector<int> v(2 * particleCapacity);
    for (int& x : v) x = nextRandom();
    return v;
  };
  EXPECT_EQ(draw(1767070000u), draw(1767070000u));
  EXPECT_NE(draw(1767070000u), draw(1767070001u));
}

// ---- spawn state ----

struct SpawnCase {
  // u1 sets the radius, and with it y at twice the radius. The parity of u2 sets prevX: even gives
  // 319, one pixel left of x, so the ball starts moving right; odd gives 320, at rest in x.
  int u1, u2;
  float radius, y, prevX;
};

TEST(Spawn, StateFromTheTwoDraws) {
  // The product is taken in float, 1.9 is added in double, and the sum is rounded to float once.
  // For 32767 the product is about 4, so the radius is about 5.9; another grouping could change
  // the last bit.
  const float top = static_cast<float>(static_cast<double>(32767.0f * 3.0518509e-05f * 4.0f) + 1.9);
  const SpawnCase cases[] = {
      {0, 0, 1.9f, 3.8f, 319.0f},
      {0, 1, 1.9f, 3.8f, 320.0f},
      {32767, 2, top, top + top, 319.0f},
      {32767, 32767, top, top + top, 320.0f},
      {16384, 7, static_cast<float>(static_cast<double>(16384.0f * 3.0518509e-05f * 4.0f) + 1.9),
       2 * static_cast<float>(static_cast<double>(16384.0f * 3.0518509e-05f * 4.0f) + 1.9), 320.0f},
  };
  for (const SpawnCase& c : cases) {
    SCOPED_TRACE("u1=" + std::to_string(c.u1) + " u2=" + std::to_string(c.u2));
    Particle p;
    // A colour set beforehand shows that spawning leaves it alone.
    p.red = 7;
    spawnParticle(p, c.u1, c.u2);
    EXPECT_EQ(p.x, 320.0f);
    EXPECT_EQ(p.radius, c.radius);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.prevY, p.y);
    EXPECT_EQ(p.prevX, c.prevX);
    EXPECT_EQ(p.red, 7);
    EXPECT_EQ(p.accelX, 7.0f);
  }
  // The documented end points of the radius range.
  EXPECT_NEAR(top, 5.9f, 1e-6f);
  EXPECT_NEAR(top + top, 11.8f, 2e-6f);
}

TEST_F(PoolTest, TwoResetsFromOneSeedAreBitIdenticalAndKeepColours) {
  // Both colours wrap at 256, so ball 300 holds red 300 - 256 = 44 and blue 300 / 8 = 37.
  for (int i = 0; i < particleCapacity; ++i) {
    particles[i].red = static_cast<std::uint8_t>(i);
    particles[i].blue = static_cast<std::uint8_t>(i >> 3);
  }
  activeCount = totalCount;
  seedRandom(99);
  resetParticles();
  const auto first = snapshotPool();
  // Overwriting every field that a reset sets means the second reset cannot pass by leaving the
  // first one's values in place. The colours are left as they were.
  for (Particle& p : allParticles()) p.x = p.y = p.prevX = p.prevY = p.radius = -1.0f;
  seedRandom(99);
  resetParticles();
  EXPECT_EQ(firstDifference(first, snapshotPool()), -1);
  EXPECT_EQ(particles[300].red, 300 % 256);
  EXPECT_EQ(particles[300].blue, (300 >> 3) % 256);
  // Both start states occur.
  int moving = 0;
  for (const Particle& p : allParticles()) moving += p.prevX == 319.0f;
  // About half of the 3000 balls should have drawn an even u2, so the bounds lie well to either
  // side of 1500.
  EXPECT_GT(moving, 1000);
  EXPECT_LT(moving, 2000);
}

TEST_F(PoolTest, ResetWithNoActiveBallsChangesAndDrawsNothing) {
  for (const std::int32_t count : {0, -600}) {
    activeCount = count;
    const auto before = snapshotPool();
    seedRandom(5);
    resetParticles();
    const int next = nextRandom();
    seedRandom(5);
    // Had the reset drawn anything, next would be a later value of the sequence than the first one
    // after seeding with 5.
    EXPECT_EQ(next, nextRandom()) << "count " << count;
    EXPECT_EQ(firstDifference(before, snapshotPool()), -1) << "count " << count;
  }
}

// ---- substep: expected values, one stated step at a time ----

// Pass 1 for one overlapping pair (a has the lower index).
void pushByHand(Particle& a, Particle& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  const float d2 = dy * dy + dx * dx, s = a.radius + b.radius;
  // The floor applies to d2, not to the length: d2 = 0.0001, a distance of 0.01, gives L = 0.001,
  // while d2 = 0.001 gives about 0.0316. It also keeps the division below from dividing by zero.
  const float L = static_cast<double>(d2) < 0.001 ? 0.001f : static_cast<float>(std::sqrt(static_cast<double>(d2)));
  const float inv = 1.0f / L;
  const float sl = s - L;
  const float ix = sl * (dx * inv), iy = sl * (dy * inv);
  // 0.35 is a double, so product and sum are formed in double and rounded to float once. Writing
  // 0.35f would change the low bits.
  a.x = static_cast<float>(a.x + 0.35 * ix);
  a.y = static_cast<float>(a.y + 0.35 * iy);
  // The second push measures from a's new position but keeps the old inv and sl. With radii 2 at x
  // = 300 and 303, L = 3 and sl = 1: a moves to 299.65, then jx = 3.35 / 3, about 1.117, and b
  // moves to about 303.391. The two pushes are therefore not equal, and swapping the balls changes
  // the result.
  const float jx = ((b.x - a.x) * inv) * sl, jy = ((b.y - a.y) * inv) * sl;
  b.x = static_cast<float>(b.x + 0.35 * jx);
  b.y = static_cast<float>(b.y + 0.35 * jy);
}

// The container step for one ball.
void holdByHand(Particle& p) {
  // lim is the farthest the ball's centre may lie from the container's centre, 238 for a radius of
  // 2. The comparison is strict, so a centre exactly at the limit stays untouched.
  const float ex = p.x - 320.0f, ey = p.y - 240.0f, lim = 240.0f - p.radius;
  if (ey * ey + ex * ex > lim * lim) {
    const float inv = 1.0f / static_cast<float>(std::sqrt(static_cast<double>(ey * ey + ex * ex)));
    p.x = ex * inv * lim + 320.0f;
    p.y = ey * inv * lim + 240.0f;
  }
}

// Pass 2 for one ball.
void integrateByHand(Particle& p) {
  // Position Verlet: the velocity is implied by the distance between the current and previous
  // positions. The grouping of the additions is part of the expected result, because each float
  // step rounds.
  const float nx = ((p.x + p.x) - p.prevX) + 7.0f * 0.0005f;
  const float ny = ((p.y + p.y) - p.prevY) + 9.0f * 0.0005f;
  if (std::fabs(nx - p.x) + std::fabs(ny - p.y) > 5.0f) {
    // The new position stands, but the previous one is drawn towards it, which leaves a tenth of
    // the distance between them. From x = 300 with prevX = 290, nx is about 310.0035 and prevX
    // becomes about 308.003, an implied velocity of about 2 instead of 20.
    p.prevX = static_cast<float>(0.9 * nx + 0.1 * static_cast<double>(p.prevX));
    p.prevY = static_cast<float>(0.9 * ny + 0.1 * static_cast<double>(p.prevY));
  } else {
    p.prevX = p.x;
    p.prevY = p.y;
  }
  // The position is written last, since both the test and the else branch above need the old one.
  p.x = nx;
  p.y = ny;
}

void expectBits(const Particle& got, const Particle& want) {
  // Comparing bits rather than values also tells 0 from -0, and lets no rounding difference
  // through.
  EXPECT_EQ(floatBits(got.x), floatBits(want.x)) << got.x << " vs " << want.x;
  EXPECT_EQ(floatBits(got.y), floatBits(want.y)) << got.y << " vs " << want.y;
  EXPECT_EQ(floatBits(got.prevX), floatBits(want.prevX)) << got.prevX << " vs " << want.prevX;
  EXPECT_EQ(floatBits(got.prevY), floatBits(want.prevY)) << got.prevY << " vs " << want.prevY;
  EXPECT_EQ(floatBits(got.radius), floatBits(want.radius));
}

struct PairCase {
  const char* name;
  Particle a, b;
  // Whether the expected values include a push. Coincident balls do pass the overlap test, but
  // with dx = dy = 0 the push is zero, so they are marked false.
  bool pushed;
};

TEST_F(PoolTest, PairsArePushedExactlyWhenTheyOverlap) {
  const PairCase cases[] = {
      {"overlap along x", ballAt(300, 240, 2), ballAt(303, 240, 2), true},
      {"overlap on a diagonal", ballAt(300.25f, 260.5f, 5.9f), ballAt(305.75f, 257.125f, 3.1f), true},
      {"j above and left of i", ballAt(400, 300, 4), ballAt(396.5f, 297, 3), true},
      {"coincident: d2 = 0 gives zero offsets", ballAt(300, 240, 3), ballAt(300, 240, 3), false},
      {"exactly touching: s*s == d2", ballAt(300, 240, 2), ballAt(304, 240, 2), false},
      {"exactly touching on a 3-4-5 diagonal", ballAt(300, 240, 2.5f), ballAt(303, 244, 2.5f), false},
      {"just apart", ballAt(300, 240, 2), ballAt(304.001f, 240, 2), false},
      {"0.01 apart: d2 below 0.001 uses L = 0.001", ballAt(300, 240, 3), ballAt(300.01f, 240, 3), true},
      {"d2 just above 0.001 takes the root", ballAt(300, 240, 3), ballAt(300.032f, 240, 3), true},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    particles[0] = c.a;
    particles[1] = c.b;
    activeCount = 2;
    stepSimulationReference();

    Particle a = c.a, b = c.b;
    // The order is that of the substep: the push, then the wall, then the integration. The later
    // steps work on the positions the earlier ones leave.
    if (c.pushed) pushByHand(a, b);
    holdByHand(a);
    holdByHand(b);
    integrateByHand(a);
    integrateByHand(b);
    expectBits(particles[0], a);
    expectBits(particles[1], b);
    if (!c.pushed) {
      // Without a push the only move is the acceleration step, about 0.008 in L1, so the limiter
      // stays out and prevX is the position before the substep.
      EXPECT_EQ(particles[0].prevX, c.a.x);
      EXPECT_EQ(particles[1].prevX, c.b.x);
    }
  }
}

TEST_F(PoolTest, ManyOverlappingPairsFollowTheStatedPrecision) {
  // Rounding differences between single and double steps show up only for
  // some values, so sweep many pairs at many offsets and radii.
  seedRandom(2024);
  auto uniform = [](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(nextRandom()) / randomMax; };
  int pushed = 0;
  for (int k = 0; k < 2000; ++k) {
    const Particle a = ballAt(uniform(150, 490), uniform(100, 400), uniform(1.9f, 5.9f));
    // Offsets of up to 11 on each axis against radii that sum to between 3.8 and 11.8 give a mix
    // of overlapping and separate pairs.
    const Particle b = ballAt(a.x + uniform(-11, 11), a.y + uniform(-11, 11), uniform(1.9f, 5.9f));
    particles[0] = a;
    particles[1] = b;
    activeCount = 2;
    stepSimulationReference();
    Particle wa = a, wb = b;
    const float dx = a.x - b.x, dy = a.y - b.y, s = a.radius + b.radius;
    if (s * s > dy * dy + dx * dx) {
      pushByHand(wa, wb);
      ++pushed;
    }
    holdByHand(wa);
    holdByHand(wb);
    integrateByHand(wa);
    integrateByHand(wb);
    ASSERT_TRUE(sameBits(particles[0], wa) && sameBits(particles[1], wb)) << "pair " << k;
  }
  // Guards the sweep itself: with few overlaps it would say little about the rounding of the push.
  EXPECT_GT(pushed, 500);
}

TEST_F(PoolTest, NearlyCoincidentBallsArePushedSeveralTimesTheirOverlap) {
  particles[0] = ballAt(300, 240, 3);
  particles[1] = ballAt(300.01f, 240, 3);
  activeCount = 2;
  stepSimulationReference();
  // dx * inv is about 10 instead of 1: ball i moves by about 3.5 * (s - 0.001)
  // in pass 1, and pass 2 carries that move on once more, from rest.
  const float moved = 300.0f - (particles[0].x + 300.0f) / 2;
  EXPECT_NEAR(moved, 3.5f * (6.0f - 0.001f), 0.05f);
  // j is pushed from i's new position, much farther: out to the wall.
  EXPECT_GT(particles[1].x - 300.01f, 10 * moved);
}

TEST_F(PoolTest, LaterPairsSeeEarlierPushes) {
  // 0 and 1 overlap, and 1 and 2 overlap only after 0 has pushed 1.
  particles[0] = ballAt(300, 240, 3);
  particles[1] = ballAt(304, 240, 3);
  // Balls 1 and 2 start 6.5 apart with radii summing to 6. The first push takes ball 1 to about
  // 304.82, which leaves 5.68 between them.
  particles[2] = ballAt(310.5f, 240, 3);
  activeCount = 3;
  Particle a = particles[0], b = particles[1], c = particles[2];
  stepSimulationReference();
  pushByHand(a, b);
  ASSERT_GT((b.radius + c.radius) * (b.radius + c.radius), (b.x - c.x) * (b.x - c.x));
  pushByHand(b, c);
  // The wall step is left out because all three balls stay far inside the container.
  for (Particle* p : {&a, &b, &c}) integrateByHand(*p);
  expectBits(particles[0], a);
  expectBits(particles[1], b);
  expectBits(particles[2], c);
}

struct WallCase {
  const char* name;
  float x, y, radius;
  bool moved;
};

TEST_F(PoolTest, ContainerHoldsBallsBeyondTheLimitOnly) {
  const WallCase cases[] = {
      {"centre exactly at the limit, right", 320 + 238, 240, 2, false},
      {"centre exactly at the limit, bottom", 320, 240 + 234.5f, 5.5f, false},
      {"just past the limit", 320 + 238.01f, 240, 2, true},
      {"past the limit on a diagonal", 320 + 180, 240 + 170, 4, true},
      {"far outside", -5000, 9000, 3, true},
      {"well inside", 330, 250, 3, false},
  };
  for (const WallCase& c : cases) {
    SCOPED_TRACE(c.name);
    particles[0] = ballAt(c.x, c.y, c.radius);
    activeCount = 1;
    stepSimulationReference();

    Particle want = ballAt(c.x, c.y, c.radius);
    holdByHand(want);
    // This checks the table against the hand calculation; the comparison of bits below checks the
    // substep.
    EXPECT_EQ(want.x != c.x || want.y != c.y, c.moved);
    // The wall moves only the position: the implicit velocity changes.
    integrateByHand(want);
    expectBits(particles[0], want);
  }
}

TEST_F(PoolTest, ABallAtRestFallsByOneStepOfAcceleration) {
  particles[0] = ballAt(200, 200, 3);
  activeCount = 1;
  stepSimulationReference();
  EXPECT_EQ(particles[0].x, ((200.0f + 200.0f) - 200.0f) + 7.0f * 0.0005f);
  EXPECT_EQ(particles[0].y, ((200.0f + 200.0f) - 200.0f) + 9.0f * 0.0005f);
  EXPECT_EQ(particles[0].prevX, 200.0f);
  EXPECT_EQ(particles[0].prevY, 200.0f);
}

// Finds a previous y for which the L1 move from (xo, yo), previous x = xo, is
// exactly `target` in single precision.
float prevYForMove(float xo, float yo, float target) {
  // With the previous x at xo, the x part of the move is the acceleration step alone, about
  // 0.0035, so only prevY has to be searched.
  const float mx = (((xo + xo) - xo) + 7.0f * 0.0005f) - xo;
  float prevY = yo - (target - mx);
  for (int k = 0; k < 1000; ++k) {
    const float my = std::fabs((((yo + yo) - prevY) + 9.0f * 0.0005f) - yo);
    const float sum = std::fabs(mx) + my;
    if (sum == target) return prevY;
    // A lower prevY means a faster fall and a larger move. The first guess leaves out the
    // acceleration in y and overshoots by about 0.0045, so from 300 the search climbs roughly 150
    // float steps, well within the 1000 allowed.
    prevY = std::nextafter(prevY, sum < target ? -1e9f : 1e9f);
  }
  ADD_FAILURE() << "no previous y gives a move of exactly " << target;
  return prevY;
}

TEST_F(PoolTest, LimiterActsOnlyAboveAnL1MoveOfFive) {
  const float xo = 300, yo = 300;
  // Exactly 5.0: the plain Verlet update.
  Particle p = ballAt(xo, yo, 3);
  p.prevY = prevYForMove(xo, yo, 5.0f);
  particles[0] = p;
  activeCount = 1;
  stepSimulationReference();
  EXPECT_EQ(particles[0].prevX, xo);
  EXPECT_EQ(particles[0].prevY, yo);

  // One step above 5.0: previous = 0.9 * new + 0.1 * old previous, in double.
  p.prevY = std::nextafter(p.prevY, -1e9f);
  particles[0] = p;
  stepSimulationReference();
  const float ny = ((yo + yo) - p.prevY) + 9.0f * 0.0005f;
  EXPECT_EQ(particles[0].y, ny);
  EXPECT_EQ(particles[0].prevY, static_cast<float>(0.9 * ny + 0.1 * static_cast<double>(p.prevY)));
  EXPECT_EQ(particles[0].prevX, static_cast<float>(0.9 * particles[0].x + 0.1 * static_cast<double>(xo)));
  // The implicit velocity is a tenth of the unlimited one.
  EXPECT_NEAR(particles[0].y - particles[0].prevY, 0.1f * (ny - p.prevY), 1e-4f);
}

TEST_F(PoolTest, NoActiveBallsMeansNoChange) {
  for (int i = 0; i < 4; ++i) particles[i] = ballAt(300 + i, 240, 5);  // overlapping, and moving:
  particles[0].prevX = 290;
  // Negative counts do occur: a pour starts at startCount, which is -600 at scale 1.
  for (const std::int32_t count : {0, -1, -600}) {
    activeCount = count;
    const auto before = snapshotPool();
    stepSimulationReference();
    EXPECT_EQ(firstDifference(before, snapshotPool()), -1) << "count " << count;
  }
}

TEST_F(PoolTest, OneActiveBallIgnoresItsInactiveNeighbours) {
  particles[0] = ballAt(320 + 300, 240, 3);  // outside the wall
  particles[1] = ballAt(320 + 300, 240, 3);  // coincident but inactive
  const Particle inactive = particles[1];
  activeCount = 1;
  stepSimulationReference();
  Particle want = ballAt(320 + 237, 240, 3);
  // From 557 with a previous x of 620, the new x is about 494, a move of 63, so prevX becomes
  // about 0.9 * 494 + 62 = 506.6.
  want.prevX = 320 + 300;  // the wall moved x only, so the limiter acts
  integrateByHand(want);
  expectBits(particles[0], want);
  expectBits(particles[1], inactive);
}

}  // namespace
