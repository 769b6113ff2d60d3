// Why this is exact
// -----------------
// Pass 1 handles pair (i, j), i < j, at one moment: during ball i's turn, in
// j order. A pair that does not overlap then changes nothing, so any search is
// exact if, for every i, it visits (in ascending j) a superset of the j > i
// that overlap at that moment, and runs the same resolvePair on them.
//
// The list holds, for each i, the j > i whose positions at build time B were
// closer than r_i + r_j + 2 * margin + slack. A ball is "escaped" while its
// position P is farther than `margin` from its build position (or was never
// indexed: non-finite or far away). If neither i nor j is escaped when their
// pair comes up, |P_i - P_j| >= |B_i - B_j| - 2 * margin, so an overlapping
// pair is in the list; `slack` covers float rounding, which is tiny for
// positions within `safeExtent`. Escaped balls are visited exhaustively: an
// escaped i tests every j > i, and every i also visits the escaped j > i.
//
// A ball moves in pass 1 only when it is pushed, so escapes are found by
// checking both balls after every push. Ball i escaping during its own turn
// switches the rest of its turn to the exhaustive scan. Between substeps the
// escaped set is found again from the positions. The list is rebuilt when the
// count or a radius changed, or when too many balls have escaped.

#include "neighbour_cache.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "particles.h"
#include "substep_kernels.h"

namespace {

constexpr float margin = 1.0f;
constexpr float slack = 0.05f;
constexpr float safeExtent = 4096.0f;
constexpr float gridMin = -64.0f;  // the grid covers the container and a border
constexpr float gridMaxX = 704.0f;
constexpr float gridMaxY = 544.0f;
constexpr float maxIndexedRadius = 64.0f;
constexpr float minCellSize = 12.0f;
constexpr std::size_t maxEscaped = 16;
constexpr std::size_t maxPairsPerBall = 48;  // denser than any real pile

struct Cache {
  bool valid = false;
  std::int32_t count = 0;
  std::vector<float> buildX, buildY, buildRadius;
  std::vector<std::uint8_t> indexed;    // 0: not in the grid, always escaped
  std::vector<std::uint8_t> escaped;
  std::vector<std::int32_t> escapedList;  // ascending
  std::vector<std::int32_t> pairStart;    // partners of i: pairs[pairStart[i] .. pairStart[i + 1])
  std::vector<std::int32_t> pairs;
  std::vector<std::int32_t> cellStart, cellBalls, ballCell, candidates;
  NeighbourCacheStats stats;

  Cache() {
    for (auto* v : {&buildX, &buildY, &buildRadius}) v->resize(particleCapacity);
    indexed.resize(particleCapacity);
    escaped.resize(particleCapacity);
    ballCell.resize(particleCapacity);
    cellBalls.resize(particleCapacity);
    pairStart.resize(particleCapacity + 1);
    escapedList.reserve(particleCapacity);
    candidates.reserve(particleCapacity);
    pairs.reserve(16 * particleCapacity);
  }
};

Cache cache;

inline bool withinMargin(const Particle& p, std::int32_t i) {
  const float dx = p.x - cache.buildX[i];
  const float dy = p.y - cache.buildY[i];
  return dx * dx + dy * dy <= margin * margin;  // false for NaN
}

void markEscaped(std::int32_t j) {
  cache.escaped[j] = 1;
  cache.escapedList.insert(std::upper_bound(cache.escapedList.begin(), cache.escapedList.end(), j), j);
}

// After a push on j: record it if it has left its margin.
inline void trackPushed(const Particle& pj, std::int32_t j) {
  if (!cache.escaped[j] && !withinMargin(pj, j)) markEscaped(j);
}

// Builds the list from the current positions. Returns false when the pile is
// too dense to index usefully; the caller then runs the plain loop.
bool build(std::int32_t n) {
  ++cache.stats.rebuilds;
  cache.valid = false;
  float maxRadius = 0.0f;
  for (std::int32_t i = 0; i < n; ++i) {
    const float r = particles[i].radius;
    if (!(r >= 0.0f && r <= maxIndexedRadius)) return false;
    maxRadius = std::max(maxRadius, r);
  }
  const float reach = 2.0f * margin + slack;
  // Larger cells only add candidates; the floor keeps tiny radii from making a huge grid.
  const float cellSize = std::max(2.0f * maxRadius + reach, minCellSize);
  const int gw = std::max(1, static_cast<int>(std::ceil((gridMaxX - gridMin) / cellSize)));
  const int gh = std::max(1, static_cast<int>(std::ceil((gridMaxY - gridMin) / cellSize)));

  // Counting sort into cells; within a cell the balls stay in index order.
  cache.cellStart.assign(static_cast<std::size_t>(gw) * gh + 1, 0);
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    cache.buildX[i] = p.x;
    cache.buildY[i] = p.y;
    cache.buildRadius[i] = p.radius;
    const bool inside = std::fabs(p.x) <= safeExtent && std::fabs(p.y) <= safeExtent;  // false for NaN
    cache.indexed[i] = inside;
    cache.escaped[i] = !inside;
    if (!inside) {
      cache.ballCell[i] = -1;
      continue;
    }
    // Positions off the grid go to its edge cells: clamping keeps near balls in neighbouring cells.
    const int cx = std::clamp(static_cast<int>((p.x - gridMin) / cellSize), 0, gw - 1);
    const int cy = std::clamp(static_cast<int>((p.y - gridMin) / cellSize), 0, gh - 1);
    cache.ballCell[i] = cy * gw + cx;
    ++cache.cellStart[cache.ballCell[i] + 1];
  }
  for (std::size_t c = 1; c < cache.cellStart.size(); ++c) cache.cellStart[c] += cache.cellStart[c - 1];
  {
    std::vector<std::int32_t>& fill = cache.candidates;  // reused as the fill cursor
    fill.assign(cache.cellStart.begin(), cache.cellStart.end() - 1);
    for (std::int32_t i = 0; i < n; ++i)
      if (cache.ballCell[i] >= 0) cache.cellBalls[fill[cache.ballCell[i]]++] = i;
  }

  cache.escapedList.clear();
  cache.pairs.clear();
  const std::size_t pairLimit = maxPairsPerBall * static_cast<std::size_t>(n);
  std::vector<std::int32_t>& found = cache.candidates;
  for (std::int32_t i = 0; i < n; ++i) {
    cache.pairStart[i] = static_cast<std::int32_t>(cache.pairs.size());
    if (cache.ballCell[i] < 0) {
      cache.escapedList.push_back(i);
      continue;
    }
    const float xi = cache.buildX[i], yi = cache.buildY[i], ri = cache.buildRadius[i] + reach;
    const int cx = cache.ballCell[i] % gw, cy = cache.ballCell[i] / gw;
    found.clear();
    for (int y = std::max(0, cy - 1); y <= std::min(gh - 1, cy + 1); ++y) {
      for (int x = std::max(0, cx - 1); x <= std::min(gw - 1, cx + 1); ++x) {
        const int c = y * gw + x;
        for (std::int32_t k = cache.cellStart[c]; k < cache.cellStart[c + 1]; ++k) {
          const std::int32_t j = cache.cellBalls[k];
          if (j <= i) continue;
          const float dx = xi - cache.buildX[j], dy = yi - cache.buildY[j], lim = ri + cache.buildRadius[j];
          if (dx * dx + dy * dy < lim * lim) found.push_back(j);
        }
      }
    }
    std::sort(found.begin(), found.end());
    cache.pairs.insert(cache.pairs.end(), found.begin(), found.end());
    if (cache.pairs.size() > pairLimit) return false;
  }
  cache.pairStart[n] = static_cast<std::int32_t>(cache.pairs.size());
  cache.count = n;
  cache.valid = true;
  cache.stats.cachedPairs = static_cast<std::int64_t>(cache.pairs.size());
  return true;
}

// Whether the cached list still covers the current state; also finds the
// escaped balls.
bool stillValid(std::int32_t n) {
  if (!cache.valid || cache.count != n) return false;
  cache.escapedList.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    if (p.radius != cache.buildRadius[i]) return false;  // the cache never holds a NaN radius
    const bool out = !cache.indexed[i] || !withinMargin(p, i);
    cache.escaped[i] = out;
    if (out) {
      if (cache.escapedList.size() == maxEscaped) return false;
      cache.escapedList.push_back(i);
    }
  }
  return true;
}

// Ball i against every j in [from, n).
void scanAll(Particle& pi, std::int32_t from, std::int32_t n) {
  for (std::int32_t j = from; j < n; ++j)
    if (resolvePair(pi, particles[j])) trackPushed(particles[j], j);
}

// Ball i's turn while it is not escaped: its list merged with the escaped
// balls above it. Switches to the exhaustive scan if i itself escapes.
void visitCached(Particle& pi, std::int32_t i, std::int32_t n) {
  const std::int32_t* next = cache.pairs.data() + cache.pairStart[i];
  const std::int32_t* const end = cache.pairs.data() + cache.pairStart[i + 1];
  std::size_t e = std::upper_bound(cache.escapedList.begin(), cache.escapedList.end(), i) - cache.escapedList.begin();
  for (;;) {
    // The next candidate in j order; a ball in both lists is visited once.
    const std::int32_t fromList = next != end ? *next : n;
    const std::int32_t fromEscaped = e < cache.escapedList.size() ? cache.escapedList[e] : n;
    const std::int32_t j = std::min(fromList, fromEscaped);
    if (j >= n) return;
    if (fromList == j) ++next;
    if (fromEscaped == j) ++e;

    Particle& pj = particles[j];
    if (!resolvePair(pi, pj)) continue;
    if (!cache.escaped[j] && !withinMargin(pj, j)) {
      markEscaped(j);  // lands just before escapedList[e]
      ++e;
    }
    if (!withinMargin(pi, i)) {
      cache.escaped[i] = 1;
      scanAll(pi, j + 1, n);
      return;
    }
  }
}

}  // namespace

void stepSimulationCached() {
  const std::int32_t n = activeCount;
  if (n <= 0) return;
  ++cache.stats.substeps;
  if (!stillValid(n) && !build(n)) {
    ++cache.stats.exhaustiveFallbacks;
    for (std::int32_t i = 0; i < n; ++i) {
      for (std::int32_t j = i + 1; j < n; ++j) resolvePair(particles[i], particles[j]);
      holdInContainer(particles[i]);
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      Particle& pi = particles[i];
      if (cache.escaped[i])
        scanAll(pi, i + 1, n);
      else
        visitCached(pi, i, n);
      holdInContainer(pi);
    }
  }
  for (std::int32_t i = 0; i < n; ++i) integrate(particles[i]);
}

NeighbourCacheStats neighbourCacheStats() { return cache.stats; }

void resetNeighbourCache() {
  cache.valid = false;
  cache.stats = {};
}
