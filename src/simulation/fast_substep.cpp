// Why this is exact
// -----------------
// Pass 1 handles pair (i, j), i < j, at one moment: during ball i's turn, in
// j order. A pair that does not overlap then changes nothing, so any search is
// exact if, for every i, it visits (in ascending j) a superset of the j > i
// that overlap at that moment, and runs the same resolvePair on them.
//
// Every ball has an anchor A, a point no farther than `margin` from where it
// is. At the start of pass 1 the anchors are the positions, and the balls are
// sorted into a uniform grid by them. A ball moves in pass 1 only when it is
// pushed, so both balls are checked after every push; one that has left its
// margin is anchored again where it is now, taken out of the grid and put on
// the short `moved` list. Candidates for ball i are the j > i, from the 3 x 3
// cells around A_i and from the moved list, whose anchors are closer than
// r_i + r_j + 2 * margin + slack: if two balls overlap, their anchors are
// closer than r_i + r_j + 2 * margin. `slack` covers float rounding, which is
// tiny for positions within `safeExtent`. Cells are at least 2 * max radius +
// 2 * margin + slack wide, so no candidate lies beyond the 3 x 3 cells. When
// ball i is anchored again during its own turn, the candidates for the rest of
// its turn are gathered again around the new anchor.
//
// Balls that cannot be anchored (non-finite or far away) are "wild": a wild i
// tests every j > i, and every i also visits the wild j > i.

#include "fast_substep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "particles.h"
#include "substep_kernels.h"

namespace {

constexpr float margin = 1.0f;
constexpr float slack = 0.05f;
constexpr float reach = 2.0f * margin + slack;
constexpr float safeExtent = 4096.0f;
// The grid covers the container and a small border; balls beyond it are
// kept in its edge cells. Cells are small, so that the slots scanned for a
// ball hug the disc of its possible partners.
constexpr float gridMinX = -16.0f, gridMaxX = 656.0f;
constexpr float gridMinY = -16.0f, gridMaxY = 496.0f;
constexpr float columnWidth = 8.0f, rowHeight = 8.0f;
constexpr int gridWidth = static_cast<int>((gridMaxX - gridMinX) / columnWidth) + 1;
constexpr int gridHeight = static_cast<int>((gridMaxY - gridMinY) / rowHeight) + 1;
constexpr float maxIndexedRadius = 64.0f;
// Below this count the plain loop is cheaper than sorting into the grid.
constexpr std::int32_t smallCount = 128;
constexpr int slotPadding = 8;        // vector loads may read past the last slot
constexpr std::int32_t none = -1;

struct Grid {
  float maxRadius = 0;
  std::vector<std::int32_t> cellStart;  // slots of cell c: cellStart[c] .. cellStart[c + 1]
  std::vector<std::int32_t> fill;
  // Per slot, in cell order and index order within a cell. A ball taken out
  // of the grid keeps its slot with x set to NaN, which no test passes.
  std::vector<float> slotX, slotY, slotRadius;
  std::vector<std::int32_t> slotBall;
  // Per ball.
  std::vector<float> anchorX, anchorY;
  std::vector<std::int32_t> slotOf, movedAt;
  std::vector<std::uint8_t> wild;
  // Balls anchored again during this pass, in no order.
  std::vector<float> movedX, movedY, movedRadius;
  std::vector<std::int32_t> movedBall;
  std::vector<std::int32_t> wildList;  // ascending
  std::vector<std::int32_t> candidates;
  FastSubstepStats stats;

  Grid() {
    for (auto* v : {&slotX, &slotY, &slotRadius}) v->resize(particleCapacity + slotPadding);
    slotBall.resize(particleCapacity + slotPadding);
    for (auto* v : {&anchorX, &anchorY}) v->resize(particleCapacity);
    for (auto* v : {&slotOf, &movedAt}) v->resize(particleCapacity, none);
    cellStart.resize(static_cast<std::size_t>(gridWidth) * gridHeight + 1);
    fill.resize(static_cast<std::size_t>(gridWidth) * gridHeight);
    wild.resize(particleCapacity);
    for (auto* v : {&movedX, &movedY, &movedRadius}) v->reserve(particleCapacity);
    movedBall.reserve(particleCapacity);
    wildList.reserve(particleCapacity);
    candidates.resize(2 * particleCapacity);
  }
};

Grid grid;

inline bool anchorable(float x, float y) { return std::fabs(x) <= safeExtent && std::fabs(y) <= safeExtent; }

inline bool withinMargin(const Particle& p, std::int32_t i) {
  const float dx = p.x - grid.anchorX[i];
  const float dy = p.y - grid.anchorY[i];
  return dx * dx + dy * dy <= margin * margin;  // false for NaN
}

// Grid column and row of a point. Points off the grid go to its edge cells;
// the clamp keeps the cell monotonic in the position, so a range of cells
// from (x - R) to (x + R) holds every point within R of x.
inline int columnAt(float x) {
  const float c = (x - gridMinX) * (1.0f / columnWidth);
  return c < 0.0f ? 0 : c >= static_cast<float>(gridWidth - 1) ? gridWidth - 1 : static_cast<int>(c);
}
inline int rowAt(float y) {
  const float r = (y - gridMinY) * (1.0f / rowHeight);
  return r < 0.0f ? 0 : r >= static_cast<float>(gridHeight - 1) ? gridHeight - 1 : static_cast<int>(r);
}

// Sorts balls 0..n-1 into the grid at their current positions. Returns false
// for radii that the grid cannot index; the caller then runs the plain loop.
bool build(std::int32_t n) {
  float maxRadius = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float r = particles[i].radius;
    if (!(r >= 0.0f && r <= maxIndexedRadius)) return false;
    maxRadius = std::max(maxRadius, r);
  }
  grid.maxRadius = maxRadius;
  std::fill(grid.cellStart.begin(), grid.cellStart.end(), 0);
  grid.wildList.clear();
  grid.movedX.clear();
  grid.movedY.clear();
  grid.movedRadius.clear();
  grid.movedBall.clear();

  // Counting sort by cell; within a cell the balls stay in index order.
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    grid.anchorX[i] = p.x;
    grid.anchorY[i] = p.y;
    grid.movedAt[i] = none;
    grid.wild[i] = !anchorable(p.x, p.y);
    if (grid.wild[i]) {
      grid.slotOf[i] = none;
      grid.wildList.push_back(i);
      continue;
    }
    grid.slotOf[i] = rowAt(p.y) * gridWidth + columnAt(p.x);  // the cell for now, the slot below
    ++grid.cellStart[grid.slotOf[i] + 1];
  }
  for (std::size_t c = 1; c < grid.cellStart.size(); ++c) grid.cellStart[c] += grid.cellStart[c - 1];
  std::copy(grid.cellStart.begin(), grid.cellStart.end() - 1, grid.fill.begin());
  for (std::int32_t i = 0; i < n; ++i) {
    if (grid.wild[i]) continue;
    const std::int32_t slot = grid.fill[grid.slotOf[i]]++;
    grid.slotOf[i] = slot;
    grid.slotX[slot] = grid.anchorX[i];
    grid.slotY[slot] = grid.anchorY[i];
    grid.slotRadius[slot] = particles[i].radius;
    grid.slotBall[slot] = i;
  }
  const std::int32_t used = grid.cellStart.back();
  std::fill_n(grid.slotX.begin() + used, slotPadding, std::numeric_limits<float>::quiet_NaN());
  std::fill_n(grid.slotBall.begin() + used, slotPadding, none);
  return true;
}

// Appends to `out` the balls j >= from in slots [begin, end) whose anchors are
// closer to (x, y) than reachI + their radius. Returns the new count.
int gatherSlots(std::int32_t begin, std::int32_t end, float x, float y, float reachI, std::int32_t from,
                std::int32_t* out, int count) {
#if defined(__SSE2__)
  // Branch-free: every lane is stored, and the count moves past it only if
  // the lane passed. Lanes at or past `end` fail the index test below.
  const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vr = _mm_set1_ps(reachI);
  const __m128i vfrom = _mm_set1_epi32(from - 1);
  const __m128i vend = _mm_set1_epi32(end);
  __m128i slot = _mm_add_epi32(_mm_set1_epi32(begin), _mm_set_epi32(3, 2, 1, 0));
  for (std::int32_t k = begin; k < end; k += 4) {
    const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(&grid.slotX[k]));
    const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(&grid.slotY[k]));
    const __m128 lim = _mm_add_ps(vr, _mm_loadu_ps(&grid.slotRadius[k]));
    const __m128 near = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dx, dx)), _mm_mul_ps(lim, lim));
    const __m128i balls = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&grid.slotBall[k]));
    const __m128i wanted = _mm_and_si128(_mm_cmpgt_epi32(balls, vfrom), _mm_cmplt_epi32(slot, vend));
    const int mask = _mm_movemask_ps(_mm_and_ps(near, _mm_castsi128_ps(wanted)));
    slot = _mm_add_epi32(slot, _mm_set1_epi32(4));
    out[count] = grid.slotBall[k];
    count += mask & 1;
    out[count] = grid.slotBall[k + 1];
    count += (mask >> 1) & 1;
    out[count] = grid.slotBall[k + 2];
    count += (mask >> 2) & 1;
    out[count] = grid.slotBall[k + 3];
    count += (mask >> 3) & 1;
  }
#else
  for (std::int32_t k = begin; k < end; ++k) {
    const float dx = x - grid.slotX[k], dy = y - grid.slotY[k], lim = reachI + grid.slotRadius[k];
    const std::int32_t j = grid.slotBall[k];
    out[count] = j;
    count += (dy * dy + dx * dx < lim * lim) & (j >= from);
  }
#endif
  return count;
}

// Candidates j >= from for ball i anchored at (x, y), ascending.
int gatherCandidates(std::int32_t i, std::int32_t from) {
  const float x = grid.anchorX[i], y = grid.anchorY[i], reachI = particles[i].radius + reach;
  std::int32_t* out = grid.candidates.data();
  int count = 0;
  // Every partner lies within this distance; the 0.01 covers the rounding of the cell arithmetic.
  const float range = reachI + grid.maxRadius + 0.01f;
  const int x0 = columnAt(x - range), x1 = columnAt(x + range);
  const int y0 = rowAt(y - range), y1 = rowAt(y + range);
  for (int row = y0; row <= y1; ++row) {
    // The cells of a row are adjacent slots.
    count = gatherSlots(grid.cellStart[row * gridWidth + x0], grid.cellStart[row * gridWidth + x1 + 1], x, y, reachI,
                        from, out, count);
  }
  for (std::size_t k = 0; k < grid.movedBall.size(); ++k) {
    const float dx = x - grid.movedX[k], dy = y - grid.movedY[k], lim = reachI + grid.movedRadius[k];
    const std::int32_t j = grid.movedBall[k];
    out[count] = j;
    count += (dy * dy + dx * dx < lim * lim) & (j >= from);
  }
  // Few candidates: insertion sort.
  for (int a = 1; a < count; ++a) {
    const std::int32_t v = out[a];
    int b = a;
    for (; b > 0 && out[b - 1] > v; --b) out[b] = out[b - 1];
    out[b] = v;
  }
  return count;
}

void makeWild(std::int32_t j) {
  grid.wild[j] = 1;
  grid.wildList.insert(std::upper_bound(grid.wildList.begin(), grid.wildList.end(), j), j);
  if (const std::int32_t at = grid.movedAt[j]; at != none) {
    // Swap-remove from the moved list.
    const std::int32_t last = static_cast<std::int32_t>(grid.movedBall.size()) - 1;
    grid.movedX[at] = grid.movedX[last];
    grid.movedY[at] = grid.movedY[last];
    grid.movedRadius[at] = grid.movedRadius[last];
    grid.movedBall[at] = grid.movedBall[last];
    grid.movedAt[grid.movedBall[at]] = at;
    grid.movedX.pop_back();
    grid.movedY.pop_back();
    grid.movedRadius.pop_back();
    grid.movedBall.pop_back();
    grid.movedAt[j] = none;
  }
}

// Anchors ball j again where it is now, or makes it wild if it cannot be.
void reanchor(std::int32_t j) {
  ++grid.stats.escapes;
  const Particle& p = particles[j];
  if (const std::int32_t slot = grid.slotOf[j]; slot != none) {
    grid.slotX[slot] = std::numeric_limits<float>::quiet_NaN();
    grid.slotOf[j] = none;
  }
  if (!anchorable(p.x, p.y)) {
    makeWild(j);
    return;
  }
  grid.anchorX[j] = p.x;
  grid.anchorY[j] = p.y;
  std::int32_t at = grid.movedAt[j];
  if (at == none) {
    at = grid.movedAt[j] = static_cast<std::int32_t>(grid.movedBall.size());
    grid.movedX.push_back(p.x);
    grid.movedY.push_back(p.y);
    grid.movedRadius.push_back(p.radius);
    grid.movedBall.push_back(j);
  } else {
    grid.movedX[at] = p.x;
    grid.movedY[at] = p.y;
  }
}

// After ball j was pushed.
inline void track(std::int32_t j) {
  if (!grid.wild[j] && !withinMargin(particles[j], j)) reanchor(j);
}

// Ball i against every j in [from, n).
void scanAll(Particle& pi, std::int32_t from, std::int32_t n) {
  grid.stats.candidates += n - from;
  for (std::int32_t j = from; j < n; ++j)
    if (resolvePair(pi, particles[j])) track(j);
}

// Ball i's turn while it is anchored: its candidates merged with the wild
// balls above it.
void visitCandidates(Particle& pi, std::int32_t i, std::int32_t n) {
  std::int32_t from = i + 1;
  for (;;) {
    const int count = gatherCandidates(i, from);
    grid.stats.candidates += count;
    const std::int32_t* next = grid.candidates.data();
    const std::int32_t* const end = next + count;
    std::size_t w = std::lower_bound(grid.wildList.begin(), grid.wildList.end(), from) - grid.wildList.begin();
    bool regather = false;
    while (!regather) {
      // The next candidate in j order; a ball made wild after the gather may be in both lists.
      const std::int32_t fromList = next != end ? *next : n;
      const std::int32_t fromWild = w < grid.wildList.size() ? grid.wildList[w] : n;
      const std::int32_t j = std::min(fromList, fromWild);
      if (j >= n) return;
      if (fromList == j) ++next;
      if (fromWild == j) ++w;

      if (!resolvePair(pi, particles[j])) continue;
      if (!grid.wild[j] && !withinMargin(particles[j], j)) {
        reanchor(j);
        if (grid.wild[j]) ++w;  // it was inserted just before wildList[w]
      }
      if (!withinMargin(pi, i)) {
        reanchor(i);
        if (grid.wild[i]) {
          scanAll(pi, j + 1, n);
          return;
        }
        from = j + 1;
        regather = true;
      }
    }
  }
}

}  // namespace

void stepSimulationFast() {
  const std::int32_t n = activeCount;
  if (n <= 0) return;
  ++grid.stats.substeps;
  if (n <= smallCount || !build(n)) {
    if (n > smallCount) ++grid.stats.exhaustiveFallbacks;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j) resolvePair(particles[i], particles[j]);
      holdInContainer(particles[i]);
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      Particle& pi = particles[i];
      if (grid.wild[i])
        scanAll(pi, i + 1, n);
      else
        visitCandidates(pi, i, n);
      holdInContainer(pi);
    }
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
}

FastSubstepStats fastSubstepStats() { return grid.stats; }

void resetFastSubstepStats() { grid.stats = {}; }
