// The grid's run scan: the eight-wide and the narrow loops find exactly the
// balls the one-by-one test finds, in slot order, at every run length and
// offset, with NaN slots (stale balls), the ball range's ends and distances on
// the limit; and neither writes more than its stated scratch past the count.
// The sorts of partner lists and candidates: the ascending order (without
// repeats, for the one that drops them), and nothing touched past the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "slot_scan.h"

namespace {

constexpr int pad = 16;
constexpr std::int32_t untouched = -7;

struct Slots {
  std::vector<float> x, y, extent;
  std::vector<std::int32_t> ball;
  // Past the run, slots that every search would take: only the lane mask keeps them out.
  explicit Slots(int count)
      : x(count + pad, 0.0f), y(count + pad, 0.0f), extent(count + pad, 100.0f), ball(count + pad, 105) {}
  SlotArrays arrays() const { return {x.data(), y.data(), extent.data(), ball.data()}; }
};

std::vector<std::int32_t> expected(const Slots& run, int s0, int s1, float x, float y, float reach, std::int32_t lo,
                                   std::int32_t hi) {
  std::vector<std::int32_t> found;
  for (int s = s0; s < s1; ++s) {
    const float dx = x - run.x[s], dy = y - run.y[s], lim = reach + run.extent[s];
    if (dy * dy + dx * dx < lim * lim && run.ball[s] > lo && run.ball[s] < hi) found.push_back(run.ball[s]);
  }
  return found;
}

// Runs the scan after `prefix` entries already in out, and checks what it
// appended and that nothing past count + 8 was written.
void expectScan(bool wide, const Slots& run, int s0, int s1, float x, float y, float reach, std::int32_t lo,
                std::int32_t hi) {
  setWideSlotScan(wide);
  const int prefix = 3;
  std::vector<std::int32_t> out(prefix + (s1 - s0) + 2 * pad, untouched);
  const int count = scanSlots(run.arrays(), s0, s1, x, y, reach, lo, hi, out.data(), prefix);
  setWideSlotScan(true);
  const std::vector<std::int32_t> want = expected(run, s0, s1, x, y, reach, lo, hi);
  ASSERT_EQ(count - prefix, static_cast<int>(want.size()));
  for (int k = 0; k < prefix; ++k) EXPECT_EQ(out[k], untouched);
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(out[prefix + k], want[k]) << "entry " << k;
  for (std::size_t k = static_cast<std::size_t>(count) + 8; k < out.size(); ++k) ASSERT_EQ(out[k], untouched);
}

TEST(SlotScan, EveryWidthFindsTheSameBallsInRandomRuns) {
  std::mt19937 random(20261231u);
  std::uniform_real_distribution<float> place(-30.0f, 30.0f), size(0.0f, 12.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int trial = 0; trial < 400; ++trial) {
    const int slots = trial % 41;
    Slots run(slots);
    for (int s = 0; s < slots; ++s) {
      run.x[s] = place(random);
      run.y[s] = random() % 7 == 0 ? nan : place(random);
      run.extent[s] = size(random);
      run.ball[s] = 100 + s;
    }
    const int s0 = slots == 0 ? 0 : static_cast<int>(random() % (slots + 1));
    const std::int32_t lo = 100 + static_cast<std::int32_t>(random() % 12),
                       hi = lo + 1 + static_cast<std::int32_t>(random() % 40);
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << (wide ? " wide" : " narrow"));
      expectScan(wide, run, s0, slots, place(random), place(random), size(random), lo, hi);
    }
  }
}

TEST(SlotScan, LimitsAndRangeEndsAreExclusive) {
  // Anchors at distance 5 from the origin: on the limit with reach + extent = 5.
  Slots run(10);
  const float points[][2] = {{3, 4}, {-3, 4}, {5, 0}, {0, -5}, {4, 3}, {3, 4}, {2.999f, 4}, {0, 0}, {-4, -3}, {3, -4}};
  for (int s = 0; s < 10; ++s) {
    run.x[s] = points[s][0];
    run.y[s] = points[s][1];
    run.extent[s] = s < 5 ? 2.0f : 2.0001f;
    run.ball[s] = 10 + s;
  }
  struct Case {
    std::int32_t lo, hi;
  };
  for (const Case c : {Case{9, 20}, Case{10, 19}, Case{14, 16}, Case{15, 16}, Case{16, 16},
                       Case{-1, std::numeric_limits<std::int32_t>::max()}})
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << "balls in (" << c.lo << ", " << c.hi << ")" << (wide ? " wide" : " narrow"));
      expectScan(wide, run, 0, 10, 0.0f, 0.0f, 3.0f, c.lo, c.hi);
      expectScan(wide, run, 5, 10, 0.0f, 0.0f, 3.0f, c.lo, c.hi);
    }
  // On the limit: only the slots with the slightly longer extent and the one inside.
  const std::vector<std::int32_t> onLimit = expected(run, 0, 10, 0.0f, 0.0f, 3.0f, -1, 100);
  EXPECT_EQ(onLimit, (std::vector<std::int32_t>{15, 16, 17, 18, 19}));
}

TEST(SlotScan, SortDistinctGivesAscendingOrderAtEveryLength) {
  std::mt19937 random(5);
  for (int length = 0; length <= 40; ++length)
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<std::int32_t> values;
      while (static_cast<int>(values.size()) < length) {
        // Negative, large and small values, distinct.
        const std::int32_t v =
            trial % 3 == 0 ? static_cast<std::int32_t>(random()) : static_cast<std::int32_t>(random() % 64);
        if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
      }
      std::vector<std::int32_t> want = values;
      std::sort(want.begin(), want.end());
      for (const bool wide : {true, false}) {
        SCOPED_TRACE(testing::Message() << "length " << length << (wide ? " wide" : " narrow"));
        std::vector<std::int32_t> work = values;
        work.resize(length + pad, untouched);
        setWideSlotScan(wide);
        sortDistinct(work.data(), length);
        setWideSlotScan(true);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), work.begin()));
        for (int k = length; k < length + pad; ++k) ASSERT_EQ(work[k], untouched);
      }
    }
}

TEST(SlotScan, SortUniqueDropsRepeats) {
  std::mt19937 random(9);
  for (int length = 0; length <= 40; ++length)
    for (const std::uint32_t spread : {1u, 5u, 40u, 1000u}) {
      std::vector<std::int32_t> values;
      for (int k = 0; k < length; ++k) values.push_back(static_cast<std::int32_t>(random() % spread) - 3);
      std::vector<std::int32_t> want = values;
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      SCOPED_TRACE(testing::Message() << "length " << length << ", spread " << spread);
      std::vector<std::int32_t> work = values;
      work.resize(length + pad, untouched);
      ASSERT_EQ(sortUnique(work.data(), length), static_cast<int>(want.size()));
      EXPECT_TRUE(std::equal(want.begin(), want.end(), work.begin()));
      for (int k = length; k < length + pad; ++k) ASSERT_EQ(work[k], untouched);
    }
}

}  // namespace
