// Why this is exact
// -----------------
// Pass 1 handles pair (i, j), i < j, at one moment: during ball i's turn, in
// j order. A pair that does not overlap then changes nothing, so any search is
// exact if, for every i, it visits (in ascending j) a superset of the j > i
// that overlap at that moment, and runs the same resolvePair on them.
//
// Every ball has an anchor A, a point no farther than `margin` from where the
// ball is whenever one of its pairs comes up. Two balls that overlap then have
// anchors closer than r_i + r_j + 2 * margin; candidates are the pairs whose
// anchors are closer than that plus `slack`, which covers float rounding (tiny
// for positions within `safeExtent`).
//
// The index is built now and then: every ball is anchored where it is,
// "stable", sorted into a uniform grid by its anchor, and given the sorted
// list of its stable partners j > i. It is reused by later substeps while few
// balls have moved far:
// - Before a substep, a stable ball farther than `reanchorDistance` from its
//   anchor becomes a "mover". Movers are anchored again before every substep,
//   where they are, and each is registered with the stable balls i below it
//   whose anchors are near ("extras" of i).
// - A ball moves in pass 1 only when it is pushed, so both balls are checked
//   after every push. One that has left its margin is anchored again at once
//   and put on the "mid-pass" list, which the rest of the pass consults; it is
//   a mover from then on.
// - Candidates of a stable ball are its list, its extras and the mid-pass
//   list. A mover gathers its candidates from the grid (stable balls), the
//   movers and the mid-pass list, and gathers them again if it leaves its
//   margin during its own turn.
// - Balls that cannot be anchored (non-finite or far away) are "wild": a wild
//   i tests every j > i, and every i also visits the wild j > i.

#include "fast_substep.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__) && !defined(POURTRAIT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "particles.h"
#include "substep_kernels.h"

namespace {

constexpr float margin = 1.5f;
constexpr float reanchorDistance = 1.0f;
constexpr float slack = 0.05f;
constexpr float reach = 2.0f * margin + slack;
constexpr float safeExtent = 4096.0f;
// The grid covers the container and a small border; balls beyond it are kept
// in its edge cells. Cells are small, so that the slots scanned for a ball hug
// the disc of its possible partners. Its size follows the world's scale.
constexpr float gridMinX = -16.0f, gridMinY = -16.0f;
constexpr float columnWidth = 8.0f, rowHeight = 8.0f;
int gridWidth = 0, gridHeight = 0;
constexpr float maxIndexedRadius = 64.0f;
// Below this count the plain loop is cheaper than any neighbours.
constexpr std::int32_t smallCount = 128;
// With more movers than count / moverShare the index is built again.
constexpr std::int32_t moverShare = 16;
constexpr int slotPadding = 8;  // vector loads may read past the last slot
constexpr std::int32_t none = -1;

enum class Kind : std::uint8_t { stable, mover, wild };

// Small unsorted sets of anchored balls, searched one by one.
struct AnchorList {
  std::vector<float> x, y, radius;
  std::vector<std::int32_t> ball;
  void clear() {
    x.clear();
    y.clear();
    radius.clear();
    ball.clear();
  }
  void add(float ax, float ay, float r, std::int32_t b) {
    x.push_back(ax);
    y.push_back(ay);
    radius.push_back(r);
    ball.push_back(b);
  }
  void reserve(std::size_t n) {
    x.reserve(n);
    y.reserve(n);
    radius.reserve(n);
    ball.reserve(n);
  }
};

struct Index {
  bool valid = false;
  std::int32_t sizedFor = 0;
  int scale = 0;
  std::int32_t count = 0;
  float maxRadius = 0;

  // The grid of stable anchors. A ball that stops being stable keeps its slot
  // with x set to NaN, which no test passes.
  std::vector<std::int32_t> cellStart, fill;
  std::vector<float> slotX, slotY, slotRadius;
  std::vector<std::int32_t> slotBall;

  // Per ball.
  std::vector<float> anchorX, anchorY, radius;
  std::vector<std::int32_t> slotOf;
  std::vector<Kind> kind;
  std::vector<std::int32_t> listStart;  // stable partners of i: list[listStart[i] .. listStart[i + 1])
  std::vector<std::int32_t> list;

  // Per substep.
  AnchorList movers, midPass;
  std::vector<std::int32_t> midPassAt;                        // ball -> entry in midPass, or none
  std::vector<std::pair<std::int32_t, std::int32_t>> extras;  // (stable i, mover j > i), sorted
  std::vector<std::int32_t> wildList;                         // ascending
  std::vector<std::int32_t> candidates;
  FastSubstepStats stats;

  // Sizes everything once for the pool's capacity and the world's scale.
  void size() {
    const float maxX = 2.0f * world.centerX + 16.0f, maxY = 2.0f * world.centerY + 16.0f;
    gridWidth = static_cast<int>((maxX - gridMinX) / columnWidth) + 1;
    gridHeight = static_cast<int>((maxY - gridMinY) / rowHeight) + 1;
    sizedFor = particleCapacity;
    scale = world.scale;
    valid = false;
    cellStart.resize(static_cast<std::size_t>(gridWidth) * gridHeight + 1);
    fill.resize(static_cast<std::size_t>(gridWidth) * gridHeight);
    for (auto* v : {&slotX, &slotY, &slotRadius}) v->resize(particleCapacity + slotPadding);
    slotBall.resize(particleCapacity + slotPadding);
    for (auto* v : {&anchorX, &anchorY, &radius}) v->resize(particleCapacity);
    slotOf.resize(particleCapacity, none);
    midPassAt.resize(particleCapacity, none);
    kind.resize(particleCapacity);
    listStart.resize(particleCapacity + 1);
    list.reserve(16 * particleCapacity);
    movers.reserve(particleCapacity);
    midPass.reserve(particleCapacity);
    extras.reserve(8 * particleCapacity);
    wildList.reserve(particleCapacity);
    candidates.resize(4 * static_cast<std::size_t>(particleCapacity) + 8);
  }
};

Index neighbours;

inline bool anchorable(float x, float y) { return std::fabs(x) <= safeExtent && std::fabs(y) <= safeExtent; }

inline bool within(const Particle& p, std::int32_t i, float distance) {
  const float dx = p.x - neighbours.anchorX[i];
  const float dy = p.y - neighbours.anchorY[i];
  return dx * dx + dy * dy <= distance * distance;  // false for NaN
}

// Grid column and row of a point. Points off the grid go to its edge cells;
// the clamp keeps the cell monotonic in the position, so the cells from
// (x - R) to (x + R) hold every point within R of x.
inline int columnAt(float x) {
  const float c = (x - gridMinX) * (1.0f / columnWidth);
  return c < 0.0f ? 0 : c >= static_cast<float>(gridWidth - 1) ? gridWidth - 1 : static_cast<int>(c);
}
inline int rowAt(float y) {
  const float r = (y - gridMinY) * (1.0f / rowHeight);
  return r < 0.0f ? 0 : r >= static_cast<float>(gridHeight - 1) ? gridHeight - 1 : static_cast<int>(r);
}

// Appends to `out` the balls lo <= j < hi in slots [begin, end) whose anchors
// are closer to (x, y) than reachI + their radius. Returns the new count.
int gatherSlots(std::int32_t begin, std::int32_t end, float x, float y, float reachI, std::int32_t lo, std::int32_t hi,
                std::int32_t* out, int count) {
#if defined(__SSE2__) && !defined(POURTRAIT_NO_SIMD)
  // Branch-free: every lane is stored, and the count moves past it only if
  // the lane passed. Lanes at or past `end` fail the slot test.
  const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vr = _mm_set1_ps(reachI);
  const __m128i vlo = _mm_set1_epi32(lo - 1), vhi = _mm_set1_epi32(hi), vend = _mm_set1_epi32(end);
  __m128i slot = _mm_add_epi32(_mm_set1_epi32(begin), _mm_set_epi32(3, 2, 1, 0));
  for (std::int32_t k = begin; k < end; k += 4) {
    const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(&neighbours.slotX[k]));
    const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(&neighbours.slotY[k]));
    const __m128 lim = _mm_add_ps(vr, _mm_loadu_ps(&neighbours.slotRadius[k]));
    const __m128 near = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dx, dx)), _mm_mul_ps(lim, lim));
    const __m128i balls = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&neighbours.slotBall[k]));
    const __m128i wanted = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(balls, vlo), _mm_cmplt_epi32(balls, vhi)),
                                         _mm_cmplt_epi32(slot, vend));
    const int mask = _mm_movemask_ps(_mm_and_ps(near, _mm_castsi128_ps(wanted)));
    slot = _mm_add_epi32(slot, _mm_set1_epi32(4));
    out[count] = neighbours.slotBall[k];
    count += mask & 1;
    out[count] = neighbours.slotBall[k + 1];
    count += (mask >> 1) & 1;
    out[count] = neighbours.slotBall[k + 2];
    count += (mask >> 2) & 1;
    out[count] = neighbours.slotBall[k + 3];
    count += (mask >> 3) & 1;
  }
#else
  for (std::int32_t k = begin; k < end; ++k) {
    const float dx = x - neighbours.slotX[k], dy = y - neighbours.slotY[k], lim = reachI + neighbours.slotRadius[k];
    const std::int32_t j = neighbours.slotBall[k];
    out[count] = j;
    count += (dy * dy + dx * dx < lim * lim) & (j >= lo) & (j < hi);
  }
#endif
  return count;
}

// Stable balls lo <= j < hi near the anchor (x, y) of a ball of radius r.
int gatherGrid(float x, float y, float r, std::int32_t lo, std::int32_t hi, std::int32_t* out, int count) {
  const float reachI = r + reach;
  // Every partner lies within this distance; the 0.01 covers the rounding of the cell arithmetic.
  const float range = reachI + neighbours.maxRadius + 0.01f;
  const int x0 = columnAt(x - range), x1 = columnAt(x + range);
  const int y0 = rowAt(y - range), y1 = rowAt(y + range);
  for (int row = y0; row <= y1; ++row) {
    // The cells of a row are adjacent slots.
    count = gatherSlots(neighbours.cellStart[row * gridWidth + x0], neighbours.cellStart[row * gridWidth + x1 + 1], x,
                        y, reachI, lo, hi, out, count);
  }
  return count;
}

int gatherList(const AnchorList& l, float x, float y, float r, std::int32_t lo, std::int32_t* out, int count) {
  const float reachI = r + reach;
  for (std::size_t k = 0; k < l.ball.size(); ++k) {
    const float dx = x - l.x[k], dy = y - l.y[k], lim = reachI + l.radius[k];
    const std::int32_t j = l.ball[k];
    out[count] = j;
    count += (dy * dy + dx * dx < lim * lim) & (j >= lo);
  }
  return count;
}

// Sorts a few candidates.
void sortFew(std::int32_t* out, int count) {
  for (int a = 1; a < count; ++a) {
    const std::int32_t v = out[a];
    int b = a;
    for (; b > 0 && out[b - 1] > v; --b) out[b] = out[b - 1];
    out[b] = v;
  }
}

// Sorts a few candidates and drops repeats.
int sortUnique(std::int32_t* out, int count) {
  sortFew(out, count);
  int kept = 0;
  for (int a = 0; a < count; ++a)
    if (kept == 0 || out[kept - 1] != out[a]) out[kept++] = out[a];
  return kept;
}

// Anchors and indexes balls 0..n-1 where they are. Returns false for radii
// that the grid cannot index; the caller then runs the plain loop.
bool rebuild(std::int32_t n) {
  ++neighbours.stats.rebuilds;
  neighbours.valid = false;
  float maxRadius = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float r = particles[i].radius;
    if (!(r >= 0.0f && r <= maxIndexedRadius)) return false;
    maxRadius = std::max(maxRadius, r);
  }
  neighbours.maxRadius = maxRadius;
  neighbours.wildList.clear();
  std::fill(neighbours.cellStart.begin(), neighbours.cellStart.end(), 0);

  // Counting sort by cell; within a cell the balls stay in index order.
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    neighbours.anchorX[i] = p.x;
    neighbours.anchorY[i] = p.y;
    neighbours.radius[i] = p.radius;
    neighbours.midPassAt[i] = none;
    if (!anchorable(p.x, p.y)) {
      neighbours.kind[i] = Kind::wild;
      neighbours.slotOf[i] = none;
      neighbours.wildList.push_back(i);
      continue;
    }
    neighbours.kind[i] = Kind::stable;
    neighbours.slotOf[i] = rowAt(p.y) * gridWidth + columnAt(p.x);  // the cell for now, the slot below
    ++neighbours.cellStart[neighbours.slotOf[i] + 1];
  }
  for (std::size_t c = 1; c < neighbours.cellStart.size(); ++c) neighbours.cellStart[c] += neighbours.cellStart[c - 1];
  std::copy(neighbours.cellStart.begin(), neighbours.cellStart.end() - 1, neighbours.fill.begin());
  for (std::int32_t i = 0; i < n; ++i) {
    if (neighbours.kind[i] == Kind::wild) continue;
    const std::int32_t slot = neighbours.fill[neighbours.slotOf[i]]++;
    neighbours.slotOf[i] = slot;
    neighbours.slotX[slot] = neighbours.anchorX[i];
    neighbours.slotY[slot] = neighbours.anchorY[i];
    neighbours.slotRadius[slot] = particles[i].radius;
    neighbours.slotBall[slot] = i;
  }
  const std::int32_t used = neighbours.cellStart.back();
  std::fill_n(neighbours.slotX.begin() + used, slotPadding, std::numeric_limits<float>::quiet_NaN());
  std::fill_n(neighbours.slotBall.begin() + used, slotPadding, none);

  neighbours.list.clear();
  std::int32_t* out = neighbours.candidates.data();
  for (std::int32_t i = 0; i < n; ++i) {
    neighbours.listStart[i] = static_cast<std::int32_t>(neighbours.list.size());
    if (neighbours.kind[i] == Kind::wild) continue;
    // The grid holds each ball once: no repeats to drop.
    const int count = gatherGrid(neighbours.anchorX[i], neighbours.anchorY[i], particles[i].radius, i + 1, n, out, 0);
    sortFew(out, count);
    neighbours.list.insert(neighbours.list.end(), out, out + count);
  }
  neighbours.listStart[n] = static_cast<std::int32_t>(neighbours.list.size());
  neighbours.movers.clear();
  neighbours.extras.clear();
  neighbours.midPass.clear();
  neighbours.count = n;
  neighbours.valid = true;
  return true;
}

// Readies the index for a substep over n balls: new balls and balls that
// moved become movers, movers are anchored where they are and registered.
// Returns false if the index must be built again.
bool prepare(std::int32_t n) {
  if (!neighbours.valid || n < neighbours.count) return false;
  for (std::int32_t i = 0; i < neighbours.count; ++i)
    if (particles[i].radius != neighbours.radius[i]) return false;  // the index never holds a NaN radius
  for (std::int32_t i = neighbours.count; i < n; ++i) {
    // The grid's search range assumes no ball is larger than at the build.
    const float r = particles[i].radius;
    if (!(r >= 0.0f && r <= neighbours.maxRadius)) return false;
    neighbours.radius[i] = r;
    neighbours.kind[i] = Kind::mover;
    neighbours.slotOf[i] = none;
    neighbours.midPassAt[i] = none;
  }
  neighbours.count = n;

  neighbours.movers.clear();
  neighbours.wildList.clear();
  const std::int32_t moverLimit = n / moverShare;
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    if (neighbours.kind[i] == Kind::stable && !within(p, i, reanchorDistance)) {
      neighbours.kind[i] = Kind::mover;
      neighbours.slotX[neighbours.slotOf[i]] = std::numeric_limits<float>::quiet_NaN();
      neighbours.slotOf[i] = none;
    }
    if (neighbours.kind[i] == Kind::mover) {
      if (!anchorable(p.x, p.y)) {
        neighbours.kind[i] = Kind::wild;
      } else {
        if (static_cast<std::int32_t>(neighbours.movers.ball.size()) == moverLimit) return false;
        neighbours.anchorX[i] = p.x;
        neighbours.anchorY[i] = p.y;
        neighbours.movers.add(p.x, p.y, p.radius, i);
      }
    }
    if (neighbours.kind[i] == Kind::wild) neighbours.wildList.push_back(i);
    neighbours.midPassAt[i] = none;
  }
  neighbours.midPass.clear();

  // Each mover j with the stable balls i < j near it.
  neighbours.extras.clear();
  std::int32_t* out = neighbours.candidates.data();
  for (std::size_t m = 0; m < neighbours.movers.ball.size(); ++m) {
    const std::int32_t j = neighbours.movers.ball[m];
    const int count =
        gatherGrid(neighbours.movers.x[m], neighbours.movers.y[m], neighbours.movers.radius[m], 0, j, out, 0);
    for (int k = 0; k < count; ++k) neighbours.extras.emplace_back(out[k], j);
  }
  std::sort(neighbours.extras.begin(), neighbours.extras.end());
  return true;
}

void insertWild(std::int32_t j) {
  neighbours.kind[j] = Kind::wild;
  neighbours.wildList.insert(std::upper_bound(neighbours.wildList.begin(), neighbours.wildList.end(), j), j);
}

// Ball j has left its margin during pass 1: anchor it where it is, for the
// rest of the pass, or make it wild if it cannot be anchored.
void reanchorNow(std::int32_t j) {
  ++neighbours.stats.escapes;
  const Particle& p = particles[j];
  if (const std::int32_t slot = neighbours.slotOf[j]; slot != none) {
    neighbours.slotX[slot] = std::numeric_limits<float>::quiet_NaN();
    neighbours.slotOf[j] = none;
  }
  if (!anchorable(p.x, p.y)) {
    insertWild(j);
    if (const std::int32_t at = neighbours.midPassAt[j]; at != none)
      neighbours.midPass.x[at] = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  neighbours.kind[j] = Kind::mover;
  neighbours.anchorX[j] = p.x;
  neighbours.anchorY[j] = p.y;
  if (const std::int32_t at = neighbours.midPassAt[j]; at != none) {
    neighbours.midPass.x[at] = p.x;
    neighbours.midPass.y[at] = p.y;
  } else {
    neighbours.midPassAt[j] = static_cast<std::int32_t>(neighbours.midPass.ball.size());
    neighbours.midPass.add(p.x, p.y, p.radius, j);
  }
}

// After ball j was pushed.
inline void track(std::int32_t j) {
  if (neighbours.kind[j] != Kind::wild && !within(particles[j], j, margin)) reanchorNow(j);
}

// Ball i against every j in [from, n).
void scanAll(Particle& pi, std::int32_t from, std::int32_t n) {
  neighbours.stats.candidates += n - from;
  for (std::int32_t j = from; j < n; ++j)
    if (resolvePair(pi, particles[j])) track(j);
}

// Visits the sorted candidates [next, end) merged with the wild balls >= from.
// Returns the j after which ball i left its margin, or n when its turn is
// over. The wild list may grow during the visit, but only by balls already
// visited.
std::int32_t visit(Particle& pi, std::int32_t i, const std::int32_t* next, const std::int32_t* end, std::int32_t from,
                   std::int32_t n) {
  neighbours.stats.candidates += end - next;
  std::size_t w =
      std::lower_bound(neighbours.wildList.begin(), neighbours.wildList.end(), from) - neighbours.wildList.begin();
  if (w == neighbours.wildList.size()) {
    // No wild ball to merge in; a ball made wild during the visit is already visited.
    for (; next != end; ++next) {
      const std::int32_t j = *next;
      if (!resolvePair(pi, particles[j])) continue;
      track(j);
      if (!within(pi, i, margin)) return j;
    }
    return n;
  }
  for (;;) {
    // A ball made wild after the gather may be in both lists.
    const std::int32_t fromList = next != end ? *next : n;
    const std::int32_t fromWild = w < neighbours.wildList.size() ? neighbours.wildList[w] : n;
    const std::int32_t j = std::min(fromList, fromWild);
    if (j >= n) return n;
    if (fromList == j) ++next;
    if (fromWild == j) ++w;

    if (!resolvePair(pi, particles[j])) continue;
    if (neighbours.kind[j] != Kind::wild && !within(particles[j], j, margin)) {
      reanchorNow(j);
      if (neighbours.kind[j] == Kind::wild) ++w;  // it was inserted just before wildList[w]
    }
    if (!within(pi, i, margin)) return j;
  }
}

// The turn of a ball that is not stable, from partner `from` on.
void moverTurn(Particle& pi, std::int32_t i, std::int32_t from, std::int32_t n) {
  for (;;) {
    if (neighbours.kind[i] == Kind::wild) {
      scanAll(pi, from, n);
      return;
    }
    const float x = neighbours.anchorX[i], y = neighbours.anchorY[i], r = particles[i].radius;
    std::int32_t* out = neighbours.candidates.data();
    int count = gatherGrid(x, y, r, from, n, out, 0);
    count = gatherList(neighbours.movers, x, y, r, from, out, count);
    count = gatherList(neighbours.midPass, x, y, r, from, out, count);
    count = sortUnique(out, count);
    const std::int32_t left = visit(pi, i, out, out + count, from, n);
    if (left >= n) return;
    reanchorNow(i);
    from = left + 1;
  }
}

// The turn of a stable ball: its list, its extras and the mid-pass list.
void stableTurn(Particle& pi, std::int32_t i, std::int32_t n, std::size_t& extra) {
  while (extra < neighbours.extras.size() && neighbours.extras[extra].first < i) ++extra;
  std::size_t extraEnd = extra;
  while (extraEnd < neighbours.extras.size() && neighbours.extras[extraEnd].first == i) ++extraEnd;

  const std::int32_t* listBegin = neighbours.list.data() + neighbours.listStart[i];
  const std::int32_t* listEnd = neighbours.list.data() + neighbours.listStart[i + 1];
  std::int32_t left;
  if (extraEnd == extra && neighbours.midPass.ball.empty()) {
    left = visit(pi, i, listBegin, listEnd, i + 1, n);
  } else {
    std::int32_t* out = neighbours.candidates.data();
    int count = static_cast<int>(std::copy(listBegin, listEnd, out) - out);
    for (std::size_t e = extra; e < extraEnd; ++e) out[count++] = neighbours.extras[e].second;
    count = gatherList(neighbours.midPass, neighbours.anchorX[i], neighbours.anchorY[i], particles[i].radius, i + 1,
                       out, count);
    count = sortUnique(out, count);
    left = visit(pi, i, out, out + count, i + 1, n);
  }
  if (left < n) {
    reanchorNow(i);
    moverTurn(pi, i, left + 1, n);
  }
}

}  // namespace

bool stepSimulationFast() {
  const std::int32_t n = activeCount;
  if (n <= 0) return true;
  if (neighbours.sizedFor != particleCapacity || neighbours.scale != world.scale) neighbours.size();
  ++neighbours.stats.substeps;
  if (n <= smallCount || (!prepare(n) && !rebuild(n))) {
    if (n > smallCount) ++neighbours.stats.exhaustiveFallbacks;
    neighbours.valid = false;
    return false;
  }
  std::size_t extra = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    Particle& pi = particles[i];
    if (neighbours.kind[i] == Kind::stable)
      stableTurn(pi, i, n, extra);
    else
      moverTurn(pi, i, i + 1, n);
    holdInContainer(pi);
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
  return true;
}

FastSubstepStats fastSubstepStats() { return neighbours.stats; }

void resetFastSubstepStats() { neighbours.stats = {}; }
