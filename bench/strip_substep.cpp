/*
 * Runs a substep's turns on strips side by side, equivalent to the serial order, and separately
 * sorts the escapes of a one-threaded run by where they land. StripSubstep::step() has prepare()
 * anchor the balls and build partner lists, cuts and per-strip orders, then turns() wakes the
 * workers through epoch_ and runs strip 0 itself. Neighbouring strips synchronise through arrived_
 * and finished_, while escaped_ stops them and sends step() back to the saved pool.
 * EscapeCount::step() instead keeps anchors in a live grid and moves an anchor when its ball
 * escapes. Both work directly on the global particles.
 */
#include "strip_substep.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fast_substep.h"
#include "substep.h"
#include "substep_kernels.h"

namespace {

constexpr float largestRadius = 5.9f;  // radii are 1.9 plus up to 4
constexpr float slack = 0.05f;
// A ball beyond this on either axis is not anchored, which bounds the partner grid: its sides span
// at most 16384.
constexpr float safeExtent = 8192.0f;

inline void relax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

}  // namespace

// The calling thread counts as thread 0, so only threads_ - 1 workers start, and a count below 1
// becomes 1.
StripSubstep::StripSubstep(int threads, float guard)
    : threads_(std::max(1, threads)), guard_(guard), arrived_(static_cast<std::size_t>(threads_)),
      finished_(static_cast<std::size_t>(threads_)) {
  band_ = stripBand(guard_);
  for (int t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { worker(t); });
}

StripSubstep::~StripSubstep() {
  // Set before the epoch moves, so a worker woken by the change finds quit_ already true and
  // leaves its loop; otherwise join() would wait forever.
  quit_.store(true);
  epoch_.fetch_add(1);
  for (std::thread& t : pool_) t.join();
}

// The lists stay complete for the whole run without being rebuilt: while both balls of a pair are
// within guard_ of their anchors, they can overlap only if the anchors pass the distance test
// below.
void StripSubstep::prepare() {
  const std::int32_t n = std::max(activeCount, 0);
  x0_.resize(static_cast<std::size_t>(n));
  y0_.resize(static_cast<std::size_t>(n));
  float left = safeExtent, top = safeExtent, right = -safeExtent, bottom = -safeExtent;
  bool anchorable = true;
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    x0_[i] = p.x, y0_[i] = p.y;
    // Written as a negated test so that a NaN position or radius fails it too.
    if (!(std::fabs(p.x) <= safeExtent && std::fabs(p.y) <= safeExtent && p.radius <= largestRadius)) anchorable = false;
    left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y);
  }
  cuts_.clear();
  for (auto& o : order_) o.clear();
  for (auto& r : roles_) r.clear();
  if (!anchorable || n == 0) {
    listStart_.assign(static_cast<std::size_t>(n) + 1, -1);  // marks a pool the strips cannot run
    return;
  }

  // Partner lists from a grid of cells as wide as the reach.
  const float reach = 2 * largestRadius + 2 * guard_ + slack;
  // No pair's limit exceeds the reach, so with cells this wide a ball's partners all lie in its
  // own cell or the eight around it.
  const float cell = reach;
  const int width = static_cast<int>((right - left) / cell) + 1, height = static_cast<int>((bottom - top) / cell) + 1;
  std::vector<std::int32_t> cellStart(static_cast<std::size_t>(width) * height + 1, 0), slots(static_cast<std::size_t>(n));
  std::vector<std::int32_t> cellOf(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const int cx = static_cast<int>((x0_[i] - left) / cell), cy = static_cast<int>((y0_[i] - top) / cell);
    cellOf[i] = cy * width + cx;
    // Counted one slot late so that the running sum below turns counts into starts: cells holding
    // 2, 0 and 3 balls give 0, 2, 2, 5.
    ++cellStart[static_cast<std::size_t>(cellOf[i]) + 1];
  }
  for (std::size_t c = 1; c < cellStart.size(); ++c) cellStart[c] += cellStart[c - 1];
  {
    std::vector<std::int32_t> fill(cellStart.begin(), cellStart.end() - 1);
    for (std::int32_t i = 0; i < n; ++i) slots[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf[i])]++)] = i;
  }
  listStart_.assign(static_cast<std::size_t>(n) + 1, 0);
  list_.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    listStart_[i] = static_cast<std::int32_t>(list_.size());
    const int cx = cellOf[i] % width, cy = cellOf[i] / width;
    const float ri = particles[i].radius;
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, height - 1); ++y)
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, width - 1); ++x) {
        const std::size_t c = static_cast<std::size_t>(y) * width + x;
        for (std::int32_t s = cellStart[c]; s < cellStart[c + 1]; ++s) {
          const std::int32_t j = slots[static_cast<std::size_t>(s)];
          // Each pair is listed once, under its lower ball, whose turn comes first. It also means
          // no later turn touches a ball whose own turn is over.
          if (j <= i) continue;
          // Radii 3 and 4 with a guard of 2 give 7 + 4 + 0.05 = 11.05 on each axis.
          const float within = ri + particles[j].radius + 2 * guard_ + slack;
          if (std::fabs(x0_[j] - x0_[i]) < within && std::fabs(y0_[j] - y0_[i]) < within) list_.push_back(j);
        }
      }
    // The cells were visited row by row, not in ball order. Pushes depend on what came before
    // them, so the serial order of partners must be restored.
    std::sort(list_.begin() + listStart_[i], list_.end());
  }
  listStart_[n] = static_cast<std::int32_t>(list_.size());

  // Cuts at quantiles of x, none closer than four bands to the one before.
  std::vector<float> xs(x0_);
  std::sort(xs.begin(), xs.end());
  for (int t = 1; t < threads_; ++t) {
    // Widened to 64 bits before multiplying. As t < threads_, the index stays below n: 10 balls on
    // 4 threads take indices 2, 5 and 7.
    const float cut = xs[static_cast<std::size_t>(static_cast<std::int64_t>(n) * t / threads_)];
    if (!cuts_.empty() && cut - cuts_.back() < 4 * band_) {
      ++stats_.narrowCuts;
      continue;
    }
    cuts_.push_back(cut);
  }
  const int strips = static_cast<int>(cuts_.size()) + 1;
  order_.resize(static_cast<std::size_t>(threads_));
  roles_.resize(static_cast<std::size_t>(threads_));
  std::int64_t meetings = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    // A ball exactly on a cut belongs to the strip on its right.
    const int s = static_cast<int>(std::upper_bound(cuts_.begin(), cuts_.end(), x0_[i]) - cuts_.begin());
    int cut = -1;
    if (s > 0 && x0_[i] - cuts_[static_cast<std::size_t>(s - 1)] < band_) cut = s - 1;
    // At most one of these two tests holds, because neighbouring cuts are at least four bands
    // apart.
    if (s < strips - 1 && cuts_[static_cast<std::size_t>(s)] - x0_[i] < band_) cut = s;
    if (cut < 0) {
      order_[static_cast<std::size_t>(s)].push_back(i), roles_[static_cast<std::size_t>(s)].push_back(inside);
    } else {
      ++meetings;
      // The strip left of the cut runs the turn and the right one waits for it: a ball near cut 0
      // is owned in strip 0 and met in strip 1. Filling the lists in ball order keeps each of them
      // ascending.
      order_[static_cast<std::size_t>(cut)].push_back(i), roles_[static_cast<std::size_t>(cut)].push_back(owned);
      order_[static_cast<std::size_t>(cut) + 1].push_back(i), roles_[static_cast<std::size_t>(cut) + 1].push_back(met);
    }
  }
  if (strips > 1) {
    ++stats_.stripped;
    stats_.meetings += meetings;
  }
  stats_.balls += n;
}

// Runs ball i's whole turn. A false return leaves the pool partly pushed, with ball i neither held
// in the container nor integrated.
bool StripSubstep::turn(std::int32_t i) {
  Particle* const pool = particles;
  Particle& a = pool[i];
  const float g = guard_;
  for (std::int32_t k = listStart_[i]; k < listStart_[i + 1]; ++k) {
    const std::int32_t j = list_[static_cast<std::size_t>(k)];
    Particle& b = pool[j];
    if (track_ && resolvePair(a, b)) {
      drift_[i] = std::max({drift_[i], std::fabs(a.x - x0_[i]), std::fabs(a.y - y0_[i])});
      drift_[j] = std::max({drift_[j], std::fabs(b.x - x0_[j]), std::fabs(b.y - y0_[j])});
      for (std::size_t k = 0; k < std::size(trackedGuards); ++k)
        if (std::max(drift_[i], drift_[j]) > trackedGuards[k]) firstEscape_[k] = std::min(firstEscape_[k], i);
      continue;
    }
    // Testing !track_ first keeps a pair already resolved above from being resolved twice. The
    // negated comparisons make a NaN count as an escape.
    if (!track_ && resolvePair(a, b) &&
        !(std::fabs(a.x - x0_[i]) <= g && std::fabs(a.y - y0_[i]) <= g && std::fabs(b.x - x0_[j]) <= g &&
          std::fabs(b.y - y0_[j]) <= g)) {
      return false;
    }
  }
  // Integration may carry the ball past the guard without harm, since its turn is over and no
  // later partner list holds it.
  holdInContainer(a);
  integrate(a);
  return true;
}

// Strips cannot deadlock: each goes through its balls in ascending order and waits only on turns
// up to the meeting point it stands at, so the lowest unfinished turn can always go ahead.
void StripSubstep::runStrip(int t) {
  const std::vector<std::int32_t>& order = order_[static_cast<std::size_t>(t)];
  const std::vector<Role>& roles = roles_[static_cast<std::size_t>(t)];
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::int32_t i = order[k];
    if (escaped_.load(std::memory_order_relaxed)) break;
    if (roles[k] == owned) {
      // Every turn below i beside this cut is done once the strip to the
      // right waits at i.
      std::atomic<std::int32_t>& right = arrived_[static_cast<std::size_t>(t) + 1].value;
      // The acquire pairs with the right strip's release store, so its pushes are visible here
      // before this turn reads those balls.
      while (right.load(std::memory_order_acquire) < i)
        if (escaped_.load(std::memory_order_relaxed)) return;
        else relax();
      if (!turn(i)) {
        escaped_.store(true);
        return;
      }
      // One past i, so that the initial 0 means not even ball 0 is done. After ball 7 this holds
      // 8, and the neighbour, waiting while the value is <= 7, moves on.
      finished_[static_cast<std::size_t>(t)].value.store(i + 1, std::memory_order_release);
    } else if (roles[k] == met) {
      // Arrival must be announced before waiting, or the owner and this strip would each wait for
      // the other.
      arrived_[static_cast<std::size_t>(t)].value.store(i, std::memory_order_release);
      std::atomic<std::int32_t>& done = finished_[static_cast<std::size_t>(t) - 1].value;
      while (done.load(std::memory_order_acquire) <= i)
        if (escaped_.load(std::memory_order_relaxed)) return;
        else relax();
    } else if (!turn(i)) {
      escaped_.store(true);
      return;
    }
  }
  // No ball index reaches this value, so the left neighbour never waits on a strip that has run
  // out of balls.
  arrived_[static_cast<std::size_t>(t)].value.store(INT32_MAX, std::memory_order_release);
}

void StripSubstep::worker(int t) {
  std::int64_t seen = 0;
  for (;;) {
    std::int64_t now;
    int spins = 0;
    // Spins for a quick start when substeps follow closely, then yields so that an idle worker
    // does not hold its core.
    while ((now = epoch_.load(std::memory_order_acquire)) == seen) {
      if (++spins < 4096)
        relax();
      else
        std::this_thread::yield();
    }
    seen = now;
    if (quit_.load()) return;
    if (t < strips()) runStrip(t);
    // Workers without a strip count down too, because turns() waits for all threads_ - 1 of them.
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

bool StripSubstep::turns() {
  const std::int32_t n = std::max(activeCount, 0);
  if (n == 0) return true;
  if (listStart_.empty() || listStart_[0] < 0) return false;
  escaped_.store(false);
  if (track_) {
    drift_.assign(static_cast<std::size_t>(n), 0.0f);
    std::fill(std::begin(firstEscape_), std::end(firstEscape_), n);
  }
  for (Counter& c : arrived_) c.value.store(-1);
  for (Counter& c : finished_) c.value.store(0);
  // With one strip the workers stay asleep and the turns run in plain ball order.
  if (strips() == 1) {
    for (std::int32_t i = 0; i < n; ++i)
      if (!turn(i)) return false;
    return true;
  }
  // Must precede the epoch change: a worker that finished before this store would have its
  // decrement overwritten. The release on epoch_ also publishes the lists and the counters reset
  // above.
  running_.store(threads_ - 1);
  epoch_.fetch_add(1, std::memory_order_release);
  runStrip(0);
  while (running_.load(std::memory_order_acquire) != 0) relax();
  return !escaped_.load();
}

void StripSubstep::step() {
  ++stats_.substeps;
  prepare();
  const std::int32_t n = std::max(activeCount, 0);
  if (n > 0 && listStart_[0] < 0) {
    ++stats_.wild;
    stepSimulation();
    return;
  }
  // prepare() moves no ball, so this copy still holds the start of the substep.
  saved_.assign(particles, particles + n);
  if (turns()) return;
  ++stats_.escapes;
  std::memcpy(particles, saved_.data(), sizeof(Particle) * saved_.size());
  stepSimulation();
}

// A guard of 2 gives 11.8 + 4 + 4.13 + 0.05 = 19.98.
float stripBand(float guard) {
  // The longest reach of two balls that may each have moved `guard`, the
  // longest push (0.35 of two radii), and a slack for rounding.
  return 2 * largestRadius + 2 * guard + 0.35f * 2 * largestRadius + slack;
}

// May return fewer than strips - 1 cuts, and none for an empty pool. Spacing is measured from the
// last cut kept: with a band of 20, quantiles 100, 150 and 300 give 100 and 300.
std::vector<float> quantileCuts(int strips, float band) {
  const std::int32_t n = std::max(activeCount, 0);
  std::vector<float> xs(static_cast<std::size_t>(n)), cuts;
  if (n == 0) return cuts;
  for (std::int32_t i = 0; i < n; ++i) xs[static_cast<std::size_t>(i)] = particles[i].x;
  std::sort(xs.begin(), xs.end());
  for (int t = 1; t < strips; ++t) {
    const float cut = xs[static_cast<std::size_t>(static_cast<std::int64_t>(n) * t / strips)];
    if (!cuts.empty() && cut - cuts.back() < 4 * band) continue;
    cuts.push_back(cut);
  }
  return cuts;
}

std::vector<float> offSpoutCuts(int strips, float band, float spoutX, float clear) {
  std::vector<float> moved;
  for (float cut : quantileCuts(strips, band)) {
    // With the spout at 500 and clear 60, a cut at 480 goes to 440 and one at exactly 500 to 560.
    if (std::fabs(cut - spoutX) < clear) cut = cut < spoutX ? spoutX - clear : spoutX + clear;
    // Moving cuts can narrow a gap or put two on the same x, so the spacing is tested again.
    if (!moved.empty() && cut - moved.back() < 4 * band) continue;
    moved.push_back(cut);
  }
  return moved;
}

EscapeCount::EscapeCount(float guard) : guard_(guard), band_(stripBand(guard)), reach_(0) {}

// With cuts at 100 and 200 and a band of 20, x = 150 gives strip 1, both 90 and 110 give -1 (cut
// 0), and 190 gives -2 (cut 1).
int EscapeCount::placeOf(const std::vector<float>& cuts, float x) const {
  const int s = static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), x) - cuts.begin());
  if (s > 0 && x - cuts[static_cast<std::size_t>(s - 1)] < band_) return -1 - (s - 1);
  if (s < static_cast<int>(cuts.size()) && cuts[static_cast<std::size_t>(s)] - x < band_) return -1 - s;
  return s;
}

int EscapeCount::cellAt(float x, float y) const {
  // Clamped at the edges (NaN too): the cell of a point stays monotone in it,
  // so a far ball's neighbours are still in the cells around its own.
  auto clamp = [](float c, int size) {
    // The range is tested before the cast, as converting a float that does not fit an int is
    // undefined.
    return !(c > 0.0f) ? 0 : c >= static_cast<float>(size - 1) ? size - 1 : static_cast<int>(c);
  };
  return clamp((y - top_) / reach_, height_) * width_ + clamp((x - left_) / reach_, width_);
}

void EscapeCount::cellInsert(std::int32_t ball) {
  const int c = cellAt(ax_[static_cast<std::size_t>(ball)], ay_[static_cast<std::size_t>(ball)]);
  // Remembered so that cellRemove() finds the ball even after its anchor has changed.
  cellOf_[static_cast<std::size_t>(ball)] = c;
  cells_[static_cast<std::size_t>(c)].push_back(ball);
}

void EscapeCount::cellRemove(std::int32_t ball) {
  std::vector<std::int32_t>& cell = cells_[static_cast<std::size_t>(cellOf_[static_cast<std::size_t>(ball)])];
  *std::find(cell.begin(), cell.end(), ball) = cell.back();
  // Filling the gap with the last ball loses the order within the cell, which gather() restores by
  // sorting.
  cell.pop_back();
}

// The candidates of turn i from `from` on: every ball j >= from whose anchor
// is within r_i + r_j + 2 guard (and a slack for rounding) of i's on both
// axes, ascending. Two balls each within `guard` of their anchors overlap
// only then.
void EscapeCount::gather(std::int32_t i, std::int32_t from) {
  candidates_.clear();
  const float x = ax_[static_cast<std::size_t>(i)], y = ay_[static_cast<std::size_t>(i)], r = particles[i].radius;
  const int c = cellOf_[static_cast<std::size_t>(i)], cx = c % width_, cy = c / width_;
  for (int row = std::max(cy - 1, 0); row <= std::min(cy + 1, height_ - 1); ++row)
    for (int col = std::max(cx - 1, 0); col <= std::min(cx + 1, width_ - 1); ++col)
      for (const std::int32_t j : cells_[static_cast<std::size_t>(row) * width_ + col]) {
        // Callers pass a `from` above i, which also keeps i, still in its own cell, out of its
        // list.
        if (j < from) continue;
        const float within = r + particles[j].radius + 2 * guard_ + slack;
        if (std::fabs(ax_[static_cast<std::size_t>(j)] - x) < within &&
            std::fabs(ay_[static_cast<std::size_t>(j)] - y) < within)
          candidates_.push_back(j);
      }
  std::sort(candidates_.begin(), candidates_.end());
}

// Takes the start point from the anchor, so it must run before escape() overwrites that.
void EscapeCount::crossed(std::size_t layout, std::int32_t ball, const Particle& p) {
  crossings_.push_back(
      {layout, ball, turn_, ax_[static_cast<std::size_t>(ball)], ay_[static_cast<std::size_t>(ball)], p.x, p.y});
}

void EscapeCount::escape(std::int32_t ball, const std::vector<std::vector<float>>& layouts) {
  ++escapes_;
  const Particle& p = particles[ball];
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const std::vector<float>& cuts = layouts[l];
    const int runner = runner_[l];
    const int landed = placeOf(cuts, p.x);
    const int strip = static_cast<int>(std::upper_bound(cuts.begin(), cuts.end(), p.x) - cuts.begin());
    EscapeKinds& k = layouts_[l].kinds;
    // The strips running the turn: one, or the two beside a cut.
    const int low = runner >= 0 ? runner : -1 - runner, high = runner >= 0 ? runner : low + 1;
    const bool far = std::max(std::fabs(p.x - ax_[static_cast<std::size_t>(ball)]),
                              std::fabs(p.y - ay_[static_cast<std::size_t>(ball)])) > 2 * band_;
    if (landed >= 0) {
      if (landed < low || landed > high)
        ++k.crossing, k.flung += far, crossed(l, ball, p);
      else if (runner >= 0)
        ++k.inside;
      else
        ++k.atMeeting;
    } else {
      // For a turn run by strip 1 between cuts at 100 and 200 with a band of 20, landing at 190 is
      // ownSide and at 210 across. A cut touching neither running strip makes it a crossing.
      const int cut = -1 - landed;  // between strips cut and cut + 1
      if (runner < 0 && cut == low)
        ++k.atMeeting;
      else if (cut + 1 < low || cut > high)
        ++k.crossing, k.flung += far, crossed(l, ball, p);
      else if (strip >= low && strip <= high)
        ++k.ownSide;
      else
        ++k.across;
    }
    // Later turns of this ball are run from its new place; runner_, copied when the current turn
    // began, is unaffected.
    place_[l][static_cast<std::size_t>(ball)] = landed;
  }
  // Must come before cellInsert(), which overwrites the remembered cell.
  cellRemove(ball);
  ax_[static_cast<std::size_t>(ball)] = p.x, ay_[static_cast<std::size_t>(ball)] = p.y;
  cellInsert(ball);
}

bool EscapeCount::step(const std::vector<std::vector<float>>& layouts) {
  const std::int32_t n = std::max(activeCount, 0);
  escapes_ = 0;
  crossings_.clear();
  layouts_.assign(layouts.size(), {});
  float rmax = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    // The whole pool is checked before any ball moves. A radius that is NaN or above 64 is refused
    // as well.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !(p.radius <= 64.0f)) return false;
    rmax = std::max(rmax, p.radius);
  }
  // Cells as wide as the longest reach, over the container and a border;
  // balls beyond it share the edge cells.
  reach_ = 2 * std::max(rmax, largestRadius) + 2 * guard_ + slack;
  left_ = world.centerX - world.containerRadius - reach_;
  top_ = world.centerY - world.containerRadius - reach_;
  width_ = static_cast<int>(2 * (world.containerRadius + reach_) / reach_) + 1;
  height_ = width_;
  cells_.assign(static_cast<std::size_t>(width_) * height_, {});
  cellOf_.assign(static_cast<std::size_t>(n), 0);
  ax_.resize(static_cast<std::size_t>(n));
  ay_.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    ax_[static_cast<std::size_t>(i)] = particles[i].x, ay_[static_cast<std::size_t>(i)] = particles[i].y;
    cellInsert(i);
  }
  place_.assign(layouts.size(), std::vector<int>(static_cast<std::size_t>(n)));
  runner_.assign(layouts.size(), 0);
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    std::vector<std::int32_t> perStrip(layouts[l].size() + 1, 0);
    for (std::int32_t i = 0; i < n; ++i) {
      const int at = placeOf(layouts[l], particles[i].x);
      place_[l][static_cast<std::size_t>(i)] = at;
      if (at >= 0) {
        ++perStrip[static_cast<std::size_t>(at)];
      } else {
        ++layouts_[l].meetings;
        // A meeting point counts in both strips beside its cut: at = -2 is cut 1, so strips 1 and
        // 2.
        ++perStrip[static_cast<std::size_t>(-1 - at)], ++perStrip[static_cast<std::size_t>(-at)];
      }
    }
    layouts_[l].largest = *std::max_element(perStrip.begin(), perStrip.end());
  }

  const float g = guard_;
  auto away = [&](std::int32_t b) {
    const Particle& p = particles[b];
    return !(std::fabs(p.x - ax_[static_cast<std::size_t>(b)]) <= g &&
             std::fabs(p.y - ay_[static_cast<std::size_t>(b)]) <= g);
  };
  std::vector<std::int32_t> rest;
  for (std::int32_t i = 0; i < n; ++i) {
    Particle& a = particles[i];
    // Who runs this turn is settled when it starts.
    turn_ = i;
    for (std::size_t l = 0; l < layouts.size(); ++l) runner_[l] = place_[l][static_cast<std::size_t>(i)];
    gather(i, i + 1);
    // Copied because gather() reuses candidates_ when i escapes in mid-turn.
    rest = candidates_;
    for (std::size_t k = 0; k < rest.size(); ++k) {
      const std::int32_t j = rest[k];
      if (!resolvePair(a, particles[j])) continue;
      if (away(j)) escape(j, layouts);
      if (away(i)) {
        // Anchored again: the rest of its partners from where it is now.
        escape(i, layouts);
        // Partners up to j have had their push. If i escapes at j = 8 in the list 5, 8, 11, then 5
        // and 8 stay and the new candidates from 9 on replace the rest.
        gather(i, j + 1);
        rest.resize(k + 1);
        rest.insert(rest.end(), candidates_.begin(), candidates_.end());
      }
    }
    cellRemove(i);  // no later turn looks at it
    holdInContainer(a);
    integrate(a);
  }
  return true;
}
