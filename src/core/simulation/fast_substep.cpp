// Why this is exact
// -----------------
// Pass 1 handles pair (i, j), i < j, at one moment: during ball i's turn, in
// j order. A pair that does not overlap then changes nothing, so any search is
// exact if, for every i, it visits (in ascending j, each once) a superset of
// the j > i that overlap at that moment, and runs the same resolvePair on them.
//
// Every ball has an anchor A, a point no farther than its margin m from where
// the ball is whenever one of its pairs comes up. Two balls that overlap then
// have anchors closer than r_i + r_j + m_i + m_j; candidates are the pairs
// whose anchors are closer than that plus `slack`, which covers float rounding
// (tiny for positions within `safeExtent`). A ball's extent is r + m.
//
// The index: anchors sorted by cell (a counting sort into cell-ordered arrays,
// cells at least as wide as the longest reach), and for every ball the sorted
// list of its partners j > i, found by one half-stencil pass that tests each
// nearby pair once, or (from helperCount balls on, with a second processor)
// by helper threads searching the cells around each ball, chunk by chunk
// ahead of the turns; the lists are the same either way. The helpers also
// count the balls by cell for the next rebuild, behind the turns. During the
// pour it is built anew every substep; once few balls move, it is kept, and
// the balls that have moved are handled as below.
//
// A ball that is farther from its anchor than `margin` (found after every
// push, and at the start of a substep for a kept index) is anchored again
// where it is and becomes "stale": its grid slot no longer counts, and it is
// kept on the stale list instead. It is registered as an extra partner of
// every ball p below it whose turn is still to come and whose anchor is near
// the new one. The same search finds its own partners above it, which are
// kept for its turn, together with the extras registered with it later; a
// ball still stale from an earlier substep gathers its partners from the grid
// and the stale list at its turn. The ball whose turn it is gathers again if
// it leaves its margin. While the index is kept, registrations and stale
// anchors carry over to the next substep: a stale ball that has not moved
// needs nothing new. One re-anchored during a turn (another ball's or its
// own) is registered again in full before the next substep, because the
// balls whose turns were over then were left out. Balls that cannot be anchored any more (non-finite, or
// far away) are "wild": they are visited by every turn, and a wild ball's
// turn tests every later ball.
//
// Integration is fused into pass 1: after its turn and the container step, a
// ball is never read again in pass 1 (later turns only touch later balls).

#include "fast_substep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#if defined(__SSE2__) && !defined(POURTRAIT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "chunk_helper.h"
#include "particles.h"
#include "phase_timers.h"
#include "slot_scan.h"
#include "substep_kernels.h"

namespace {

// Each ball's margin is set when the index is built, from how far the ball
// moved in its last substep, between these two (set with the scale).
float marginBase = 1.0f, marginCap = 1.0f;
constexpr float slack = 0.05f;
// A kept index re-anchors balls that have moved farther than half their
// margin by the start of a substep (this is that half, squared), so that few
// of them leave it within the pass.
constexpr float restlessShift = 0.25f;
constexpr float safeExtent = 8192.0f;
constexpr float maxIndexedRadius = 64.0f;
constexpr float minimumCell = 14.0f;
constexpr float gridBorder = 16.0f;
// Below this count the plain loop is cheaper than any index.
constexpr std::int32_t smallCount = 128;
// A kept index is built anew when more than count / restlessShare balls are stale.
constexpr std::int32_t restlessShare = 32;
constexpr std::int32_t none = -1;
// From this count on, helper threads build the partner lists of a rebuild,
// in chunks of this many balls, while this thread runs the turns; they give
// up when the lists could need more than helperRoom entries a ball. Never at
// scale 1: on two processors its pre-run took 1.2 times as long with a helper
// as without. From 4000 balls on, the pre-run on two processors took 0.83
// times as long at scale 2 and 0.95 times at scale 3 as from 12 001 on.
constexpr std::int32_t helperFromDefault = 4000;
std::int32_t helperCount = helperFromDefault;
constexpr std::int32_t listChunk = 32;
constexpr std::int32_t helperRoom = 256;
constexpr std::int32_t scanScratch = 8;  // entries a scan may write past its count
bool useHelper = true;
const float notHere = std::numeric_limits<float>::quiet_NaN();  // fails every distance test

inline bool anchorable(float x, float y) { return std::fabs(x) <= safeExtent && std::fabs(y) <= safeExtent; }

struct Index {
  std::int32_t sizedFor = 0;
  int scale = 0;
  bool valid = false;      // built, and may be kept for the next substep
  std::int32_t count = 0;  // balls it was built for

  // The grid: cells in rows, each cell's slots contiguous, in ball order.
  float cell = minimumCell, invCell = 1.0f / minimumCell;
  int width = 0, height = 0;
  std::vector<std::int32_t> cellStart;  // cells + 1
  // Per cell, its first slot whose ball's turn is not over yet (a cell's
  // slots are in ball order, and a search looks only above the turn).
  std::vector<std::int32_t> cellLive;
  void reopenCells() { cellLive.assign(cellStart.begin(), cellStart.end() - 1); }  // before a substep's turns
  float farthest = 0.0f;  // the longest extent, and twice the slack: a search of extent e reaches e + farthest
  std::vector<float> slotX, slotY, slotExtent;
  std::vector<std::int32_t> slotBall;

  // Per ball.
  // Each ball's anchor, margin and extent (radius + margin) side by side: a
  // push reads them all for the ball it pushed.
  struct Anchor {
    float x, y, margin, extent;
  };
  std::vector<Anchor> anchor;
  std::vector<float> radius;
  std::vector<float> moved;           // squared distance from the anchor after its last turn, or NaN after an escape
  std::vector<std::int32_t> cellOf, slotOf;
  std::vector<std::int32_t> listStart, listEnd;  // partners of i: list[listStart[i] .. listEnd[i])
  std::vector<std::int32_t> list;
  // What the list builder reads: the anchors in slot order as the build left
  // them (this thread marks stale slots in slotX meanwhile), and where each
  // chunk of balls writes its lists.
  std::vector<float> buildX, buildY;
  std::vector<std::int32_t> chunkBase;
  std::vector<std::uint8_t> stale, wild;
  std::vector<std::uint8_t> slowTurn;  // stale, wild or with extras: a turn that needs more than its list
  std::vector<std::int32_t> extraHead;  // first extra partner of a ball, or none
  // The partners above a ball found when it was last anchored again within
  // this substep: gathered[gatheredStart[b] .. gatheredEnd[b]), sorted; none
  // when it has not been.
  std::vector<std::int32_t> gatheredStart, gatheredEnd, gathered;

  // Per substep, and the pair buffer of a build.
  std::vector<std::int32_t> staleList, wildList;  // wildList ascending
  std::vector<std::int32_t> partlyRegistered;     // re-anchored during a turn, its own or another's
  // Stale balls by the cell of their anchor: a list per cell, each entry with
  // a copy of its ball's anchor and extent, so that a search reads the entry
  // alone. A ball that moves to another cell is added there and its entry
  // where it was loses its ball (none): only its latest entry (staleNodeOf) counts.
  // A search unlinks the entries that no longer count and those of balls
  // whose turns are over (up to turnsOver): no later search of the substep
  // wants them, and they were most of what the searches walked. A kept index
  // lists every stale ball again before its next substep. (Four entries per
  // cell in a block of their own, read at once, made no difference.)
  struct StaleNode {
    float x, y, extent;
    std::int32_t ball, next;
  };
  std::vector<StaleNode> staleNodes;
  std::vector<std::int32_t> staleHead, staleCellOf, staleNodeOf, staleCells;
  std::int32_t turnsOver = none;
  std::vector<std::int32_t> extraBall, extraNext, extraOwners;
  std::vector<std::int32_t> pairLow, pairHigh, lowByHigh;  // sized for 8 pairs a ball, grown only past that
  std::vector<std::int32_t> candidates;  // of the turn being visited (distinct balls: n + 16 is room)
  std::vector<std::int32_t> extrasOfTurn;  // its extras and wild balls, to merge with its list
  std::vector<std::int32_t> nearby;      // of a registration, which may come in the middle of a visit

  void size() {
    // Taller piles press harder and more balls move a pixel per substep; a
    // wider margin then costs fewer re-anchorings than it adds candidates
    // (measured: at scale 3 the pre-run takes 0.6 times as long with 3 px as
    // with 1 px, at scale 4 0.8 times with 4 px as with 2 px; at 2, 1 px is
    // best). Up to twice that for balls that moved far gained another tenth at
    // scales 3 and 4; wider caps widen every cell and lose. Narrower ones
    // lose even in the settled pile at scale 4, which keeps moving: a
    // substep there took 1.4 times as long with 1 px as with 4 px.
    marginBase = world.scale <= 2 ? 1.0f : static_cast<float>(world.scale);
    marginCap = world.scale <= 2 ? 1.0f : 2.0f * marginBase;
    sizedFor = particleCapacity;
    scale = world.scale;
    valid = false;
    const std::size_t n = static_cast<std::size_t>(particleCapacity);
    // Slots have room for a sixteen-wide read past the last one.
    for (auto* v : {&slotX, &slotY, &slotExtent, &buildX, &buildY}) v->assign(n + 16, 0.0f);
    anchor.assign(n, {});
    for (auto* v : {&radius, &moved}) v->assign(n, 0.0f);
    slotBall.assign(n + 16, 0);
    for (auto* v : {&cellOf, &slotOf}) v->assign(n, 0);
    staleCellOf.assign(n, none);
    staleNodeOf.assign(n, none);
    staleHead.clear();
    staleNodes.reserve(n);
    extraHead.assign(n, none);
    gatheredStart.assign(n, none);
    gatheredEnd.assign(n, none);
    gathered.reserve(8 * n);
    for (auto* v : {&stale, &wild, &slowTurn}) v->assign(n, 0);
    listStart.assign(n + 1, 0);
    listEnd.assign(n, 0);
    chunkBase.assign(n / listChunk + 2, 0);
    list.reserve(8 * n);
    for (auto* v : {&pairLow, &pairHigh, &lowByHigh}) v->assign(8 * n, 0);
    staleList.reserve(n);
    partlyRegistered.reserve(n);
    wildList.reserve(n);
    extraBall.reserve(4 * n);
    extraNext.reserve(4 * n);
    extraOwners.reserve(n);
    candidates.assign(n + 16, 0);
    nearby.assign(n + 16, 0);
  }

  int columnAt(float x) const {
    const float c = (x + gridBorder) * invCell;
    return c < 0.0f ? 0 : c >= static_cast<float>(width - 1) ? width - 1 : static_cast<int>(c);
  }
  int rowAt(float y) const {
    const float r = (y + gridBorder) * invCell;
    return r < 0.0f ? 0 : r >= static_cast<float>(height - 1) ? height - 1 : static_cast<int>(r);
  }

  // The 3 x 3 cells around cell (row, col), cut at the grid's edges. The
  // cells of one row are one run of slots: [runStart, runEnd).
  struct Around {
    int row0, row1, col0, col1;
  };
  Around around(int row, int col) const {
    return {std::max(0, row - 1), std::min(height - 1, row + 1), std::max(0, col - 1), std::min(width - 1, col + 1)};
  }
  // The cells that hold every anchor closer than `reach` to (x, y): the cell
  // of a point is monotone in it, so the cells of the corners bound them.
  Around around(float x, float y, float reach) const {
    return {rowAt(y - reach), rowAt(y + reach), columnAt(x - reach), columnAt(x + reach)};
  }
  std::size_t firstCell(const Around& a, int row) const { return static_cast<std::size_t>(row) * width + a.col0; }
  std::size_t lastCell(const Around& a, int row) const { return static_cast<std::size_t>(row) * width + a.col1; }
  std::int32_t runStart(const Around& a, int row) const { return cellStart[firstCell(a, row)]; }
  std::int32_t runEnd(const Around& a, int row) const { return cellStart[lastCell(a, row) + 1]; }

  bool within(const Particle& p, std::int32_t i) const {
    const float dx = p.x - anchor[i].x, dy = p.y - anchor[i].y;
    return dx * dx + dy * dy <= anchor[i].margin * anchor[i].margin;  // false for NaN
  }
  bool restless(const Particle& p, std::int32_t i) const {
    const float dx = p.x - anchor[i].x, dy = p.y - anchor[i].y;
    return !(dx * dx + dy * dy <= restlessShift * anchor[i].margin * anchor[i].margin);
  }
};

Index ix;

// What only this thread writes while the helpers read the index, on cache
// lines of its own: written next to what they read, every write would take
// the line back from their caches.
struct alignas(64) TurnState {
  // While helpers build the lists of a rebuild, the lists of the balls below
  // this are done (count otherwise).
  std::int32_t listsReadyBelow = 0;
  FastSubstepStats stats;
  char pad[64];
};
TurnState turnState;
PushObserver pushObserver = nullptr;

inline bool pushPair(Particle& pi, std::int32_t i, std::int32_t j) {
  if (!resolvePair(pi, particles[j])) return false;
  if (pushObserver != nullptr) pushObserver(i, j);
  return true;
}

// Writes the lower and the higher of two balls. Without branches: which one
// is lower is a coin toss for balls from different cells.
inline void orderPair(std::int32_t a, std::int32_t b, std::int32_t* low, std::int32_t* high) {
  const std::int32_t lowerIsB = (b - a) >> 31;  // all ones when b < a (indices are non-negative)
  const std::int32_t swap = (a ^ b) & lowerIsB;
  *low = a ^ swap;
  *high = b ^ swap;
}

// The partner lists of every ball at once, by one half-stencil pass over the
// grid and two counting sorts. For a single thread the cheapest way.
void pairLists(std::int32_t n) {
  // Half stencil: each cell with itself and with its right, lower-left, lower
  // and lower-right neighbours, so that each nearby pair is tested once. For
  // each ball that is two runs of slots, contiguous because cells are in rows:
  // the rest of its cell with the cell to the right, and the three cells below.
  std::size_t pairs = 0;
  const float* const sx = ix.slotX.data();
  const float* const sy = ix.slotY.data();
  const float* const sr = ix.slotExtent.data();
  const std::int32_t* const sb = ix.slotBall.data();
  const std::int32_t* const cs = ix.cellStart.data();
  for (int row = 0; row < ix.height; ++row)
    for (int col = 0; col < ix.width; ++col) {
      const std::size_t c = static_cast<std::size_t>(row) * ix.width + col;
      const std::int32_t a0 = cs[c], a1 = cs[c + 1];
      if (a0 == a1) continue;
      const std::int32_t sideEnd = col + 1 < ix.width ? cs[c + 2] : a1;
      std::int32_t below0 = 0, below1 = 0;
      if (row + 1 < ix.height) {
        const std::size_t below = c + ix.width;
        below0 = cs[col > 0 ? below - 1 : below];
        below1 = cs[(col + 1 < ix.width ? below + 1 : below) + 1];
      }
      // Room for every lane the runs could keep, so that the loops need no checks.
      const std::size_t most =
          static_cast<std::size_t>(a1 - a0) * static_cast<std::size_t>(sideEnd - a0 + below1 - below0);
      if (ix.pairLow.size() < pairs + most) {
        ix.pairLow.resize(2 * (pairs + most));
        ix.pairHigh.resize(2 * (pairs + most));
      }
      std::int32_t* const low = ix.pairLow.data();
      std::int32_t* const high = ix.pairHigh.data();
      for (std::int32_t a = a0; a < a1; ++a) {
        const float x = sx[a], y = sy[a], r = sr[a] + slack;
        const std::int32_t ball = sb[a];
        // Chunks of `lanes` slots, the tail masked off (the slot arrays have
        // room past the end): their near-masks combined, then one loop over
        // the set bits (a few pairs a ball, so one misprediction).
        auto testRun = [&]<int lanes>(std::int32_t b0, std::int32_t b1) {
          for (std::int32_t b = b0; b < b1; b += lanes) {
            unsigned mask = 0;
#if defined(__SSE2__) && !defined(POURTRAIT_NO_SIMD)
            // The pairs found are the same as one by one.
            const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vr = _mm_set1_ps(r);
            for (int k = 0; k < lanes; k += 4) {
              const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(sx + b + k));
              const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(sy + b + k));
              const __m128 lim = _mm_add_ps(vr, _mm_loadu_ps(sr + b + k));
              const __m128 near = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dx, dx)), _mm_mul_ps(lim, lim));
              mask |= static_cast<unsigned>(_mm_movemask_ps(near)) << k;
            }
#else
            for (int k = 0; k < lanes; ++k) {
              const float dx = x - sx[b + k], dy = y - sy[b + k], lim = r + sr[b + k];
              mask |= static_cast<unsigned>(dy * dy + dx * dx < lim * lim) << k;
            }
#endif
            if (b1 - b < lanes) mask &= (1u << (b1 - b)) - 1;
            for (; mask != 0; mask &= mask - 1) {
              orderPair(ball, sb[b + __builtin_ctz(mask)], low + pairs, high + pairs);
              ++pairs;
            }
          }
        };
        testRun.operator()<8>(a + 1, sideEnd);
        testRun.operator()<16>(below0, below1);
      }
    }

  // Each pair filed under its lower ball, each list in ascending order: first
  // the pairs grouped by their higher ball (in ball order), then filed by the
  // lower one in that order. Two counting sorts, no comparisons.
  const std::int32_t* const low = ix.pairLow.data();
  const std::int32_t* const high = ix.pairHigh.data();
  std::int32_t* const byHighStart = ix.candidates.data();  // as scratch
  std::fill(byHighStart, byHighStart + n + 1, 0);
  for (std::size_t k = 0; k < pairs; ++k) ++byHighStart[high[k] + 1];
  for (std::int32_t i = 0; i < n; ++i) byHighStart[i + 1] += byHighStart[i];
  if (ix.lowByHigh.size() < pairs) ix.lowByHigh.resize(2 * pairs);
  std::int32_t* const lowByHigh = ix.lowByHigh.data();
  for (std::size_t k = 0; k < pairs; ++k) lowByHigh[byHighStart[high[k]]++] = low[k];
  // byHighStart[j] is now where j's group ends.

  std::int32_t* const listStart = ix.listStart.data();
  std::fill(listStart, listStart + n + 1, 0);
  for (std::size_t k = 0; k < pairs; ++k) ++listStart[low[k] + 1];
  for (std::int32_t i = 0; i < n; ++i) listStart[i + 1] += listStart[i];
  if (ix.list.size() < pairs) ix.list.resize(pairs);
  {
    std::int32_t* const list = ix.list.data();
    std::int32_t* const next = ix.nearby.data();  // as scratch: next free entry per ball
    std::copy(listStart, listStart + n, next);
    std::int32_t k = 0;
    for (std::int32_t j = 0; j < n; ++j)
      for (const std::int32_t end = byHighStart[j]; k < end; ++k) list[next[lowByHigh[k]]++] = j;
  }
  for (std::int32_t i = 0; i < n; ++i) ix.listEnd[i] = listStart[i + 1];
}

// The partner lists of the balls in one chunk, each by its own search of the
// 3 x 3 cells around (the pairs with j > i), sorted. Each chunk writes from
// its own base, so chunks can be built in any order, on either thread; they
// read only what the build wrote before the job started.
void buildListChunk(std::int32_t chunk) {
  PHASE_SCOPE(Phase::lists);
  const std::int32_t i0 = chunk * listChunk, i1 = std::min(ix.count, i0 + listChunk);
  std::int32_t* const out = ix.list.data();
  const SlotArrays slots = {ix.buildX.data(), ix.buildY.data(), ix.slotExtent.data(), ix.slotBall.data()};
  int k = ix.chunkBase[chunk];
  for (std::int32_t i = i0; i < i1; ++i) {
    const std::int32_t slot = ix.slotOf[i];
    const float x = slots.x[slot], y = slots.y[slot], extent = slots.extent[slot], r = extent + slack;
    const int row = ix.rowAt(y), col = ix.columnAt(x);
    // The cells its reach can touch, within the 3 x 3 its chunk's room was
    // counted for (the same but for float rounding, which the cells' width
    // leaves room for).
    const Index::Around reached = ix.around(x, y, extent + ix.farthest);
    const Index::Around cells = {std::max(reached.row0, row - 1), std::min(reached.row1, row + 1),
                                 std::max(reached.col0, col - 1), std::min(reached.col1, col + 1)};
    const std::int32_t first = k;
    for (int rr = cells.row0; rr <= cells.row1; ++rr)
      k = scanSlots(slots, ix.runStart(cells, rr), ix.runEnd(cells, rr), x, y, r, i,
                    std::numeric_limits<std::int32_t>::max(), out, k);
    sortDistinct(out + first, k - first);  // (each slot was tested once: no repeats)
    ix.listStart[i] = first;
    ix.listEnd[i] = k;
  }
}

ChunkHelper helper;

// Whether helpers build the lists of a rebuild of n balls.
bool chunkedLists(std::int32_t n) { return useHelper && n >= helperCount && helper.available(); }

// The room a chunk's lists may need: every slot of the 3 x 3 cells around
// each of its balls. Per cell first, into `nearby` as scratch; the rebuild's
// fill adds them up per chunk.
void countSlotsAround() {
  std::vector<std::int32_t>& around = ix.nearby;
  const std::size_t cells = static_cast<std::size_t>(ix.width) * static_cast<std::size_t>(ix.height);
  if (around.size() < cells) around.resize(cells);
  for (int row = 0; row < ix.height; ++row)
    for (int col = 0; col < ix.width; ++col) {
      const Index::Around cells = ix.around(row, col);
      std::int32_t sum = 0;
      for (int rr = cells.row0; rr <= cells.row1; ++rr) sum += ix.runEnd(cells, rr) - ix.runStart(cells, rr);
      around[static_cast<std::size_t>(row) * ix.width + col] = sum;
    }
}

// Hands the lists of a rebuild to the helpers, which build them chunk by
// chunk ahead of the turns; each chunk's room (in chunkBase, from the fill)
// with the scan's scratch past its end. False (nothing started) when the
// lists could need far more room than usual (a crowded cell).
bool startChunkedLists(std::int32_t n) {
  const std::int32_t chunks = (n + listChunk - 1) / listChunk;
  std::int64_t total = 0;
  for (std::int32_t c = 0; c < chunks; ++c) {
    const std::int32_t room = ix.chunkBase[c] + scanScratch;
    ix.chunkBase[c] = static_cast<std::int32_t>(total);
    total += room;
    if (total > static_cast<std::int64_t>(helperRoom) * n) return false;
  }
  if (ix.list.size() < static_cast<std::size_t>(total)) ix.list.resize(static_cast<std::size_t>(total));
  turnState.listsReadyBelow = 0;
  helper.start(buildListChunk, chunks);
  return true;
}

// Waits until the list of ball i is built (builds it here if the helper has
// not got to it yet). Every chunk below is waited for too, even those whose
// turns took no list: once the lists are all marked ready, nothing waits for
// the helper again, and it must not still be reading the index when the next
// rebuild changes it.
void awaitListSlowly(std::int32_t i) {
  const std::int32_t chunk = i / listChunk;
  for (std::int32_t c = turnState.listsReadyBelow / listChunk; c <= chunk; ++c) helper.need(c);
  turnState.listsReadyBelow = std::min(ix.count, (chunk + 1) * listChunk);
}
inline void awaitList(std::int32_t i) {
  if (i >= turnState.listsReadyBelow) awaitListSlowly(i);
}

// Ends the helper's job: every list is built.
void finishLists() {
  if (turnState.listsReadyBelow >= ix.count) return;
  helper.finish();
  turnState.listsReadyBelow = ix.count;
}

// The counting sort of a rebuild: each ball's cell and its place among the
// balls of its cell (they keep ball order), the balls per cell, and each
// ball's anchor, margin and radius to be. With a helper it is done ahead,
// while the last substep's turns run, following them: a ball's position is
// final once its turn is over (later turns push only later balls), and so is
// what its margin comes from. The rebuild uses it if every counted ball is
// where the count saw it (its anchor to be), counts the rest itself, takes the
// per-ball arrays over as they are and places each ball in its slot directly.
// They are apart from the index's own until then: a kept index needs those.
struct CellCount {
  float cell = 0.0f;  // the grid it was counted for
  int width = 0, height = 0;
  std::int32_t counted = 0;  // balls [0, counted) are counted
  bool ahead = false;        // counted during the last substep's turns
  bool broken = false;       // a ball the grid cannot hold: of no use
  float maxExtent = 0.0f;
  std::vector<std::int32_t> cellOf, place, perCell;
  std::vector<Index::Anchor> anchor;
  std::vector<float> radius, moved;

  void size(std::size_t n) {
    for (auto* v : {&cellOf, &place}) v->assign(n, 0);
    anchor.assign(n, {});
    for (auto* v : {&radius, &moved}) v->assign(n, 0.0f);
    counted = 0;
    ahead = false;
  }
  // Starts counting from ball 0, for a grid of `cells` cells.
  void restart(std::size_t cells) {
    perCell.assign(cells, 0);
    counted = 0;
    broken = false;
    maxExtent = 0.0f;
  }
  // Counts balls [counted, end). Margins: wider for balls that moved far in
  // their last substep, twice as wide after an escape.
  void upTo(std::int32_t end) {
    const bool varying = marginCap > marginBase;
    for (std::int32_t i = counted; i < end; ++i) {
      const Particle& p = particles[i];
      const float last = ix.moved[i];
      const float wish = last >= 0.0f ? 1.5f * std::sqrt(last) : 2.0f * ix.anchor[i].margin;  // NaN: it escaped
      const float margin = varying ? std::min(marginCap, std::max(marginBase, wish)) : marginBase;
      anchor[i] = {p.x, p.y, margin, p.radius + margin};
      radius[i] = p.radius;
      moved[i] = 0.0f;
      if (!anchorable(p.x, p.y)) {  // (not indexed: the substep will not use the count)
        broken = true;
        continue;
      }
      cellOf[i] = ix.rowAt(p.y) * ix.width + ix.columnAt(p.x);
      place[i] = perCell[cellOf[i]]++;
      maxExtent = std::max(maxExtent, anchor[i].extent);
    }
    counted = std::max(counted, end);
  }
} cellCount;

// The count ahead's hand-over between this thread and the helpers, each word
// the substep's number and a ball count: the balls whose turns are over, the
// first not claimed yet, and those counted. One helper claims a stretch at a
// time and counts it, so the counts come in ball order; this thread takes
// back what is left at the end of the turns.
struct alignas(64) CountAhead {
  std::atomic<std::uint64_t> turnsOver{0};
  char pad[56];
  std::atomic<std::uint64_t> claimed{0}, counted{0};
  std::atomic<std::int32_t> total{0};
  std::uint32_t substep = 0;  // this thread's
  bool offered = false;
  static std::uint64_t word(std::uint32_t substep, std::int32_t balls) {
    return static_cast<std::uint64_t>(substep) << 32 | static_cast<std::uint32_t>(balls);
  }
  static std::uint32_t substepOf(std::uint64_t w) { return static_cast<std::uint32_t>(w >> 32); }
  static std::int32_t ballsOf(std::uint64_t w) { return static_cast<std::int32_t>(w & 0xffffffffu); }
} countAhead;
constexpr std::int32_t turnsPerReport = 256;
constexpr std::int32_t longestStretch = 4096;
constexpr std::int32_t countPoll = 100;  // microseconds between looks while the turns run

// A helper's background work: counts the balls whose turns are over. One
// helper is enough to keep up, and the others would only take its cache lines.
std::int32_t countBehindTurns(int helper) {
  if (helper != 0) return -1;
  PHASE_SCOPE(Phase::counting);
  const std::uint64_t over = countAhead.turnsOver.load(std::memory_order_acquire);
  std::uint64_t claimed = countAhead.claimed.load(std::memory_order_acquire);
  const std::uint32_t substep = CountAhead::substepOf(over);
  if (CountAhead::substepOf(claimed) != substep) return -1;  // (being set up for the next substep)
  const std::int32_t from = CountAhead::ballsOf(claimed);
  const std::int32_t to = std::min(CountAhead::ballsOf(over), from + longestStretch);
  const std::int32_t total = countAhead.total.load(std::memory_order_relaxed);
  if (from >= total) return -1;  // all counted or handed back
  if (to <= from) {
    // Look at once when the turns are nearly over, so that the rest is
    // counted by the time they are.
    return total - CountAhead::ballsOf(over) <= longestStretch / 4 ? 0 : countPoll;
  }
  if (!countAhead.claimed.compare_exchange_strong(claimed, CountAhead::word(substep, to))) return 0;
  cellCount.upTo(to);
  countAhead.counted.store(CountAhead::word(substep, to), std::memory_order_release);
  return 0;
}

// Offers the count of the next rebuild to the helpers, once this substep's
// index is ready and before its turns.
void offerCount(std::int32_t n) {
  countAhead.offered = chunkedLists(n);
  cellCount.ahead = false;
  if (!countAhead.offered) return;
  cellCount.cell = ix.cell;
  cellCount.width = ix.width;
  cellCount.height = ix.height;
  cellCount.restart(static_cast<std::size_t>(ix.width) * static_cast<std::size_t>(ix.height));
  const std::uint32_t substep = ++countAhead.substep;
  countAhead.total.store(n, std::memory_order_relaxed);
  countAhead.counted.store(CountAhead::word(substep, 0), std::memory_order_relaxed);
  countAhead.claimed.store(CountAhead::word(substep, 0), std::memory_order_relaxed);
  countAhead.turnsOver.store(CountAhead::word(substep, 0), std::memory_order_release);
}

inline void reportTurns(std::int32_t over) {
  countAhead.turnsOver.store(CountAhead::word(countAhead.substep, over), std::memory_order_release);
}

// After the turns: takes back what no helper has claimed (the next rebuild
// counts it) and waits for the stretch being counted.
void closeCount(std::int32_t n) {
  if (!countAhead.offered) return;
  const std::uint64_t claimed = countAhead.claimed.exchange(CountAhead::word(countAhead.substep, n));
  PHASE_SCOPE(Phase::waiting);
  int waited = 0;
  while (countAhead.counted.load(std::memory_order_acquire) != claimed)
    if (++waited % 64 == 0) std::this_thread::yield();
  cellCount.ahead = true;
}

// Places every ball of a range in its slot; ranges of whole chunks, so that
// with `rooms` each adds up the room of its chunks' lists.
struct RangeFill {
  std::int32_t n = 0, ranges = 1;
  bool rooms = false;
  std::int32_t first(std::int32_t range) const {
    const std::int64_t chunks = (n + listChunk - 1) / listChunk;
    return std::min(n, static_cast<std::int32_t>(chunks * range / ranges) * listChunk);
  }
} rangeFill;

void fillRange(std::int32_t range) {
  PHASE_SCOPE(Phase::lists);
  const std::int32_t* const cellStart = ix.cellStart.data();
  const std::int32_t begin = rangeFill.first(range), end = rangeFill.first(range + 1);
  if (rangeFill.rooms) {
    const std::int32_t* const around = ix.nearby.data();
    for (std::int32_t i = begin; i < end; i += listChunk) {
      std::int32_t room = 0;
      for (std::int32_t k = i; k < std::min(end, i + listChunk); ++k) room += around[ix.cellOf[k]];
      ix.chunkBase[i / listChunk] = room;
    }
  }
  for (std::int32_t i = begin; i < end; ++i) {
    const std::int32_t slot = cellStart[ix.cellOf[i]] + cellCount.place[i];
    const Index::Anchor& a = ix.anchor[i];
    ix.slotOf[i] = slot;
    ix.slotX[slot] = ix.buildX[slot] = a.x;
    ix.slotY[slot] = ix.buildY[slot] = a.y;
    ix.slotExtent[slot] = a.extent;
    ix.slotBall[slot] = i;
  }
}

// Anchors every ball where it is and builds the grid and the partner lists;
// no radius is above maxRadius.
void rebuild(std::int32_t n, float maxRadius) {
  PHASE_SCOPE(Phase::lists);
  ++turnState.stats.rebuilds;
  // Cells as wide as the longest reach any margin allows, so that partners
  // are in the 3 x 3 cells around and the sort need not wait for the margins.
  ix.cell = std::max(minimumCell, std::ceil(2.0f * (maxRadius + marginCap) + slack + 0.01f));
  ix.invCell = 1.0f / ix.cell;
  ix.width = static_cast<int>((2.0f * world.centerX + 2.0f * gridBorder) * ix.invCell) + 1;
  ix.height = static_cast<int>((2.0f * world.centerY + 2.0f * gridBorder) * ix.invCell) + 1;
  const std::size_t cells = static_cast<std::size_t>(ix.width) * static_cast<std::size_t>(ix.height);
  ix.cellStart.resize(cells + 1);

  // Counting sort by cell; within a cell the balls stay in index order. What
  // a helper counted ahead is kept if it was counted for this grid and every
  // ball is still where it was (checked by prepare).
  if (!(cellCount.ahead && !cellCount.broken && cellCount.cell == ix.cell && cellCount.width == ix.width &&
        cellCount.height == ix.height && cellCount.counted <= n))
    cellCount.restart(cells);
  cellCount.ahead = false;
  cellCount.upTo(n);
  if (ix.staleHead.size() != cells) {
    ix.staleHead.assign(cells, none);
  } else {
    for (const std::int32_t c : ix.staleCells) ix.staleHead[c] = none;
  }
  // (Every ball that is stale, wild or has a slow turn is on one of these lists.)
  for (const std::int32_t b : ix.staleList) {
    ix.staleCellOf[b] = ix.staleNodeOf[b] = ix.gatheredStart[b] = none;
    ix.stale[b] = ix.wild[b] = ix.slowTurn[b] = 0;
  }
  ix.gathered.clear();
  ix.staleCells.clear();
  ix.staleNodes.clear();
  ix.staleList.clear();
  ix.partlyRegistered.clear();
  for (const std::int32_t owner : ix.extraOwners) {
    ix.extraHead[owner] = none;
    ix.slowTurn[owner] = 0;
  }
  ix.extraOwners.clear();
  ix.extraBall.clear();
  ix.extraNext.clear();
  std::int32_t running = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    ix.cellStart[c] = running;
    running += cellCount.perCell[c];
  }
  ix.cellStart[cells] = running;
  ix.cellOf.swap(cellCount.cellOf);
  ix.anchor.swap(cellCount.anchor);
  ix.radius.swap(cellCount.radius);
  ix.moved.swap(cellCount.moved);
  const bool chunked = chunkedLists(n);
  if (chunked) countSlotsAround();
  rangeFill.n = n;
  rangeFill.rooms = chunked;
  if (chunked) {
    // Four ranges a thread, so that a helper that comes late leaves this
    // thread less to place alone: with one a thread it placed 40 to 50% of the
    // balls at scale 4 on four processors, with four 27 to 32%.
    rangeFill.ranges = 4 * (helper.helpers() + 1);
    helper.start(fillRange, rangeFill.ranges);
    helper.finish();
  } else {
    rangeFill.ranges = 1;
    fillRange(0);
  }

  ix.reopenCells();
  ix.farthest = cellCount.maxExtent + 2.0f * slack;
  ix.count = n;  // (read by the list builder)
  turnState.listsReadyBelow = n;
  if (!chunked || !startChunkedLists(n)) pairLists(n);
  ix.valid = true;
}

// Balls in (lo, hi) whose anchors are near the point (x, y) for a ball of
// extent e: from the grid (current slots) and the stale list. lo is never
// below the ball whose turn it is (turnsOver).
int gatherNear(float x, float y, float e, std::int32_t lo, std::int32_t hi, std::int32_t* out, int count) {
  const float reachR = e + slack;
  // The cells its reach can touch, and in each only the slots whose balls'
  // turns are still to come.
  const Index::Around cells = ix.around(x, y, e + ix.farthest);
  const SlotArrays slots = {ix.slotX.data(), ix.slotY.data(), ix.slotExtent.data(), ix.slotBall.data()};
  for (int rr = cells.row0; rr <= cells.row1; ++rr) {
    const std::size_t first = ix.firstCell(cells, rr), last = ix.lastCell(cells, rr);
    // One run from the first live slot of the row's first cell: the slots of
    // balls whose turns are over in the others fail the range test.
    count = scanSlots(slots, ix.cellLive[first], ix.cellStart[last + 1], x, y, reachR, lo, hi, out, count);
    if (ix.staleNodes.empty()) continue;
    for (std::size_t c = first; c <= last; ++c)
      for (std::int32_t* link = &ix.staleHead[c]; *link != none;) {
        const Index::StaleNode& stale = ix.staleNodes[*link];
        const std::int32_t j = stale.ball;  // none (below every lo) for an entry that no longer counts
        if (j <= ix.turnsOver) {
          *link = stale.next;
          continue;
        }
        link = &ix.staleNodes[*link].next;
        if (j <= lo || j >= hi) continue;
        const float dx = x - stale.x, dy = y - stale.y, lim = reachR + stale.extent;
        if (dy * dy + dx * dx < lim * lim) out[count++] = j;
      }
  }
  return count;
}

void addExtra(std::int32_t owner, std::int32_t partner) {
  if (ix.extraHead[owner] == none) ix.extraOwners.push_back(owner);
  ix.slowTurn[owner] = 1;
  ix.extraBall.push_back(partner);
  ix.extraNext.push_back(ix.extraHead[owner]);
  ix.extraHead[owner] = static_cast<std::int32_t>(ix.extraBall.size()) - 1;
}

// Ball b's grid slot no longer counts: it is stale from now on.
void leaveGrid(std::int32_t b) {
  if (ix.stale[b]) return;
  ix.stale[b] = ix.slowTurn[b] = 1;  // it gathers its partners at its turn
  ix.slotX[ix.slotOf[b]] = notHere;
  ix.staleList.push_back(b);
}

// Ball b's stale entry, if it has one, no longer counts.
void dropStaleEntry(std::int32_t b) {
  if (ix.staleNodeOf[b] != none) ix.staleNodes[ix.staleNodeOf[b]].ball = none;
}

// Lists stale ball b in cell c, at its anchor.
void listStale(std::int32_t b, std::int32_t c) {
  ix.staleCellOf[b] = c;
  if (ix.staleHead[c] == none) ix.staleCells.push_back(c);
  ix.staleNodes.push_back({ix.anchor[b].x, ix.anchor[b].y, ix.anchor[b].extent, b, ix.staleHead[c]});
  ix.staleHead[c] = ix.staleNodeOf[b] = static_cast<std::int32_t>(ix.staleNodes.size()) - 1;
}

// A ball that cannot be anchored any more: visited by every turn from now on.
void makeWild(std::int32_t b) {
  leaveGrid(b);
  dropStaleEntry(b);
  ix.staleCellOf[b] = ix.staleNodeOf[b] = none;
  ix.wild[b] = ix.slowTurn[b] = 1;
  ix.anchor[b].x = ix.anchor[b].y = notHere;  // out of every distance test
  ix.wildList.insert(std::upper_bound(ix.wildList.begin(), ix.wildList.end(), b), b);
}

// Anchors ball b where it is now: out of the grid, into the stale list of its
// anchor's cell. Returns false, having made it wild, if it cannot be anchored.
bool anchorHere(std::int32_t b) {
  const Particle& p = particles[b];
  if (!anchorable(p.x, p.y)) {
    makeWild(b);
    return false;
  }
  ix.anchor[b].x = p.x;
  ix.anchor[b].y = p.y;
  leaveGrid(b);
  const std::int32_t c = ix.rowAt(p.y) * ix.width + ix.columnAt(p.x);
  if (ix.staleCellOf[b] == c) {
    ix.staleNodes[ix.staleNodeOf[b]].x = p.x;
    ix.staleNodes[ix.staleNodeOf[b]].y = p.y;
    return true;
  }
  dropStaleEntry(b);
  listStale(b, c);
  return true;
}

// Ball b has left its margin while the turn of ball `turn` is on (b's own or
// another's; none: it moved before the substep): anchored again where it is.
// The balls whose turns are over by then miss it, so one anchored during a
// turn is registered again in full before the next substep. Returns false,
// having made it wild, if it cannot be anchored.
bool leaveMargin(std::int32_t b, std::int32_t turn) {
  ++turnState.stats.escapes;
  if (turn != none) ix.moved[b] = notHere;  // escaped: a wider margin next time
  if (!anchorHere(b)) return false;
  if (turn != none) ix.partlyRegistered.push_back(b);
  return true;
}

// Ball i has left its margin in its own turn.
inline bool leaveOwnMargin(std::int32_t i) {
  PHASE_SCOPE(Phase::reanchoring);
  return leaveMargin(i, i);
}

// Ball b, pushed during the turn of ball `turn` (none: it moved before the
// substep), has left its margin: anchored again and registered with the balls
// in (turn, b) whose anchors are near. Registrations hold for as long as the
// index is kept and b stays within its margin. The same search finds b's own
// partners, kept for its turn: any ball that comes near its anchor later
// leaves its own margin to do so, and registers with b then. (Skipping the
// balls whose built lists hold b already, most of them, saved 2% on one core;
// on two, waiting for their lists to be built cost more than that.)
void reanchor(std::int32_t b, std::int32_t turn) {
  if (ix.wild[b]) return;  // visited by every turn already
  PHASE_SCOPE(Phase::reanchoring);
  if (!leaveMargin(b, turn)) return;
  const Particle& p = particles[b];
  std::int32_t* out = ix.nearby.data();
  const int count = gatherNear(p.x, p.y, ix.anchor[b].extent, turn, ix.count, out, 0);
  const std::size_t start = ix.gathered.size();
  ix.gathered.resize(start + static_cast<std::size_t>(count));
  std::int32_t* const own = ix.gathered.data() + start;
  int owned = 0;
  for (int k = 0; k < count; ++k) {
    const std::int32_t j = out[k];
    if (j < b)
      addExtra(j, b);
    else if (j > b)  // (b's own stale entry is found too)
      own[owned++] = j;
  }
  sortDistinct(own, owned);  // (a gather finds each ball once)
  ix.gathered.resize(start + static_cast<std::size_t>(owned));
  ix.gatheredStart[b] = static_cast<std::int32_t>(start);
  ix.gatheredEnd[b] = static_cast<std::int32_t>(start) + owned;
}

// (A wild ball's anchor is NaN, so it is never within; reanchor skips it.)
inline void track(std::int32_t j, std::int32_t turn) {
  if (!ix.within(particles[j], j)) reanchor(j, turn);
}

// Two ascending runs of candidates without repeats, visited as one: a list,
// and the extras that may be merged into it (often none).
struct Candidates {
  const std::int32_t* begin;
  const std::int32_t* end;
  const std::int32_t* extra = nullptr;
  const std::int32_t* extraEnd = nullptr;
};

// Candidates of ball i from partner `after` on, sorted, without repeats: a
// fresh gather and the wild balls; or its list (the one built for it, or the
// one gathered when it was last anchored again), and its extras and the wild
// balls to be merged in as they are visited. Distinct balls, so never more
// than n in a run.
Candidates candidatesOf(std::int32_t i, std::int32_t after, bool fresh, std::int32_t n) {
  std::int32_t* const out = ix.candidates.data();
  const auto wild = std::upper_bound(ix.wildList.begin(), ix.wildList.end(), after);
  if (fresh) {
    PHASE_SCOPE(Phase::reanchoring);
    int count = gatherNear(ix.anchor[i].x, ix.anchor[i].y, ix.anchor[i].extent, after, n, out, 0);
    // A gather finds each ball once (a stale ball by its latest entry only,
    // a wild one not at all), so there is nothing to drop.
    for (auto w = wild; w != ix.wildList.end(); ++w) out[count++] = *w;
    sortDistinct(out, count);
    return {out, out + count};
  }
  const std::int32_t* list;
  int length;
  const bool gathered = ix.gatheredStart[i] != none;
  if (gathered) {
    list = ix.gathered.data() + ix.gatheredStart[i];
    length = ix.gatheredEnd[i] - ix.gatheredStart[i];
  } else {
    awaitList(i);
    list = ix.list.data() + ix.listStart[i];
    length = ix.listEnd[i] - ix.listStart[i];
  }
  // The same ball may be an extra more than once, and no owner has more
  // extras than have been registered in all.
  if (ix.extrasOfTurn.size() < ix.extraBall.size() + ix.wildList.size())
    ix.extrasOfTurn.resize(2 * (ix.extraBall.size() + ix.wildList.size()));
  std::int32_t* const extras = ix.extrasOfTurn.data();
  int extra = 0;
  for (std::int32_t e = ix.extraHead[i]; e != none; e = ix.extraNext[e]) extras[extra++] = ix.extraBall[e];
  for (auto w = wild; w != ix.wildList.end(); ++w) extras[extra++] = *w;
  if (gathered) {
    // Copied: registrations during the visit may move it.
    std::copy(list, list + length, out);
    list = out;
  }
  extra = extra == 0 ? 0 : sortUnique(extras, extra);
  return {list, list + length, extras, extras + extra};
}

// Ball i against every j in [from, n).
void scanAll(Particle& pi, std::int32_t i, std::int32_t from, std::int32_t n) {
  turnState.stats.candidates += n - from;
  for (std::int32_t j = from; j < n; ++j)
    if (pushPair(pi, i, j)) track(j, i);
}

// Ball i against the candidates in order (with `merged`, the extras merged
// into the list as they come). Returns the partner after whose push ball i
// left its margin, or none if it stayed within.
template <bool merged = false>
inline std::int32_t visit(Particle& pi, std::int32_t i, Candidates candidates) {
  const std::int32_t* c = candidates.begin;
  const std::int32_t* const end = candidates.end;
  const std::int32_t* e = candidates.extra;
  const std::int32_t* const extraEnd = candidates.extraEnd;
  if (!merged) turnState.stats.candidates += end - c;
  const float ax = ix.anchor[i].x, ay = ix.anchor[i].y, m2 = ix.anchor[i].margin * ix.anchor[i].margin;
  for (;;) {
    std::int32_t j;
    if (!merged) {
      if (c == end) break;
      j = *c++;
    } else {
      if (e != extraEnd && (c == end || *e <= *c)) {
        j = *e++;
        c += c != end && *c == j;  // on both runs: visited once
      } else if (c != end) {
        j = *c++;
      } else {
        break;
      }
      ++turnState.stats.candidates;
    }
    if (!pushPair(pi, i, j)) continue;
    track(j, i);
    const float dx = pi.x - ax, dy = pi.y - ay;
    if (!(dx * dx + dy * dy <= m2)) return j;
  }
  return none;
}

void turnOf(std::int32_t i, std::int32_t n) {
  Particle& pi = particles[i];
  std::int32_t left;
  if (!ix.slowTurn[i] && ix.wildList.empty()) {
    // The common turn: just the list built for it.
    awaitList(i);
    const std::int32_t* list = ix.list.data();
    left = visit(pi, i, {list + ix.listStart[i], list + ix.listEnd[i]});
  } else {
    if (ix.wild[i]) {
      scanAll(pi, i, i + 1, n);
      return;
    }
    left = visit<true>(pi, i, candidatesOf(i, i, ix.stale[i] && ix.gatheredStart[i] == none, n));
  }
  while (left != none) {
    // Ball i has left its margin: anchor it again and gather the rest anew.
    if (!leaveOwnMargin(i)) {
      scanAll(pi, i, left + 1, n);
      return;
    }
    left = visit(pi, i, candidatesOf(i, left, true, n));
  }
}

// Lists every stale ball again by the cell of its anchor (a kept index: the
// last substep's searches unlinked the balls whose turns were over).
// Their partners gathered in the last substep are left behind: the balls whose
// turns were over then were not searched.
void relistStale() {
  for (const std::int32_t c : ix.staleCells) ix.staleHead[c] = none;
  ix.staleCells.clear();
  ix.staleNodes.clear();
  for (const std::int32_t b : ix.staleList) {
    ix.gatheredStart[b] = none;
    if (ix.staleCellOf[b] != none) listStale(b, ix.staleCellOf[b]);  // (none: wild)
  }
  ix.gathered.clear();
}

// Whether the index can serve n balls now: rebuilds it or re-anchors the balls
// that moved. False if the plain loop must run instead (nothing is changed).
bool prepare(std::int32_t n) {
  // Branch-free loops: every substep runs them over every ball.
  unsigned indexable = 1;
  float maxRadius = 0.0f;
  const auto bit = [](bool b) { return static_cast<unsigned>(b); };
  const auto check = [&](const Particle& p) {
    indexable &= bit(p.radius >= 0.0f) & bit(p.radius <= maxIndexedRadius) & bit(std::fabs(p.x) <= safeExtent) &
                 bit(std::fabs(p.y) <= safeExtent);
    maxRadius = std::max(maxRadius, p.radius);
  };
  // The balls counted ahead must be where the count saw them, to the bit.
  unsigned same = 1;
  const auto bits = [](float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);  // (the web build's library has no std::bit_cast)
    return u;
  };
  const std::int32_t seen = cellCount.ahead ? std::min(cellCount.counted, n) : 0;
  for (std::int32_t i = 0; i < seen; ++i) {
    const Particle& p = particles[i];
    check(p);
    same &= bit(bits(p.x) == bits(cellCount.anchor[i].x)) & bit(bits(p.y) == bits(cellCount.anchor[i].y)) &
            bit(bits(p.radius) == bits(cellCount.radius[i]));
  }
  for (std::int32_t i = seen; i < n; ++i) check(particles[i]);
  if (!same) cellCount.ahead = false;
  if (!indexable) return false;
  bool keep = ix.valid && n == ix.count;
  // In blocks, so that a moving pile, which has too many restless balls
  // within the first few blocks, is not read to the end.
  std::int32_t restless = 0;
  constexpr std::int32_t block = 1024;
  for (std::int32_t b = 0; keep && b < n; b += block) {
    for (std::int32_t i = b, end = std::min(n, b + block); i < end; ++i) {
      const Particle& p = particles[i];
      keep &= p.radius == ix.radius[i];  // the cells fit the radii they were built for
      restless += ix.stale[i] | ix.restless(p, i);
    }
    keep &= restless <= n / restlessShare;
  }
  ix.wildList.clear();
  ix.turnsOver = none;
  if (!keep) {
    rebuild(n, maxRadius);
    return true;
  }
  relistStale();
  ix.reopenCells();
  // Balls that have moved, and those registered in part: anchored where they
  // are now, and registered with every ball below them. Stale balls that have
  // not moved keep their anchors and registrations.
  // (The order does not matter: a pair of two stale balls is found by the
  // lower one's gather, any other by the stale one's registration.)
  for (const std::int32_t b : ix.partlyRegistered) reanchor(b, none);
  ix.partlyRegistered.clear();
  for (std::int32_t i = 0; i < n; ++i)
    if (ix.restless(particles[i], i)) reanchor(i, none);
  return true;
}

}  // namespace

bool stepSimulationFast() {
  const std::int32_t n = activeCount;
  if (n <= 0) return true;
  PHASE_SCOPE(Phase::turns);
  if (ix.sizedFor != particleCapacity || ix.scale != world.scale) {
    ix.size();
    cellCount.size(static_cast<std::size_t>(particleCapacity));
    helper.setBackground(countBehindTurns);
  }
  ++turnState.stats.substeps;
  if (n <= smallCount) return false;
  if (!prepare(n)) {
    ++turnState.stats.exhaustiveFallbacks;
    ix.valid = false;
    return false;
  }
  const bool varying = marginCap > marginBase;
  offerCount(n);
  for (std::int32_t i = 0; i < n; ++i) {
    ix.turnsOver = i;  // (ball i's own searches look only above it)
    if (i % turnsPerReport == 0 && countAhead.offered) reportTurns(i);
    turnOf(i, n);
    ix.cellLive[ix.cellOf[i]] = ix.slotOf[i] + 1;
    Particle& p = particles[i];
    holdInContainer(p);
    if (varying) {
      // How far it has moved from its anchor, for its margin at the next build.
      const float dx = p.x - ix.anchor[i].x, dy = p.y - ix.anchor[i].y;
      ix.moved[i] = std::max(ix.moved[i], dx * dx + dy * dy);  // stays NaN after an escape
    }
    integrate(p);
  }
  closeCount(n);
  finishLists();
  // A ball made wild has no anchor to keep.
  if (!ix.wildList.empty()) ix.valid = false;
  return true;
}

FastSubstepStats fastSubstepStats() { return turnState.stats; }

void resetFastSubstepStats() { turnState.stats = {}; }

void setPushObserver(PushObserver observer) { pushObserver = observer; }

void setListHelper(bool on) { useHelper = on; }

void setListHelpers(int helpers) { helper.setHelpers(helpers); }

void setListHelperFrom(std::int32_t balls) { helperCount = balls; }
std::int32_t defaultListHelperFrom() { return helperFromDefault; }
