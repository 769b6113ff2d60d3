// The inner loops of the grid's searches: one run of slots against one point,
// and the sorts that put what they find in ball order. The same pairs are
// found by every width, since each lane rounds every step exactly as the
// one-by-one loop does.
#pragma once

#include <cstdint>

// The grid's slots, as a search reads them.
struct SlotArrays {
  const float* x;
  const float* y;
  const float* extent;
  const std::int32_t* ball;
};

// Writes to out[count..], in slot order, the balls of slots [s0, s1) with
// lo < ball < hi whose anchors are closer to (x, y) than reach plus their own
// extent, and returns the new count. Reads up to 8 slots past s1 and writes up
// to 8 entries past the count it returns: both arrays need that room.
int scanSlots(const SlotArrays& slots, std::int32_t s0, std::int32_t s1, float x, float y, float reach, std::int32_t lo,
              std::int32_t hi, std::int32_t* out, int count);

// Sorts v[0..n) in ascending order; the values must be distinct.
void sortDistinct(std::int32_t* v, int n);

// Sorts v[0..n) in ascending order and drops repeats; returns how many are left.
int sortUnique(std::int32_t* v, int n);

// Whether scanSlots and sortDistinct use the processor's eight-wide
// instructions where it has them (the default). For tests and benchmarks: the
// results are the same.
void setWideSlotScan(bool on);
