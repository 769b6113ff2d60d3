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
constexpr float safeExtent = 8192.0f;

inline void relax() {
#if defined(__SSE2__)
  _mm_pause();
#endif
}

}  // namespace

StripSubstep::StripSubstep(int threads, float guard)
    : threads_(std::max(1, threads)), guard_(guard), arrived_(static_cast<std::size_t>(threads_)),
      finished_(static_cast<std::size_t>(threads_)) {
  // The longest reach of two balls that may each have moved `guard`, the
  // longest push (0.35 of two radii), and a slack for rounding.
  band_ = 2 * largestRadius + 2 * guard_ + 0.35f * 2 * largestRadius + slack;
  for (int t = 1; t < threads_; ++t) pool_.emplace_back([this, t] { worker(t); });
}

StripSubstep::~StripSubstep() {
  quit_.store(true);
  epoch_.fetch_add(1);
  for (std::thread& t : pool_) t.join();
}

void StripSubstep::prepare() {
  const std::int32_t n = std::max(activeCount, 0);
  x0_.resize(static_cast<std::size_t>(n));
  y0_.resize(static_cast<std::size_t>(n));
  float left = safeExtent, top = safeExtent, right = -safeExtent, bottom = -safeExtent;
  bool anchorable = true;
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    x0_[i] = p.x, y0_[i] = p.y;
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
  const float cell = reach;
  const int width = static_cast<int>((right - left) / cell) + 1, height = static_cast<int>((bottom - top) / cell) + 1;
  std::vector<std::int32_t> cellStart(static_cast<std::size_t>(width) * height + 1, 0), slots(static_cast<std::size_t>(n));
  std::vector<std::int32_t> cellOf(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    const int cx = static_cast<int>((x0_[i] - left) / cell), cy = static_cast<int>((y0_[i] - top) / cell);
    cellOf[i] = cy * width + cx;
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
          if (j <= i) continue;
          const float within = ri + particles[j].radius + 2 * guard_ + slack;
          if (std::fabs(x0_[j] - x0_[i]) < within && std::fabs(y0_[j] - y0_[i]) < within) list_.push_back(j);
        }
      }
    std::sort(list_.begin() + listStart_[i], list_.end());
  }
  listStart_[n] = static_cast<std::int32_t>(list_.size());

  // Cuts at quantiles of x, none closer than four bands to the one before.
  std::vector<float> xs(x0_);
  std::sort(xs.begin(), xs.end());
  for (int t = 1; t < threads_; ++t) {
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
    const int s = static_cast<int>(std::upper_bound(cuts_.begin(), cuts_.end(), x0_[i]) - cuts_.begin());
    int cut = -1;
    if (s > 0 && x0_[i] - cuts_[static_cast<std::size_t>(s - 1)] < band_) cut = s - 1;
    if (s < strips - 1 && cuts_[static_cast<std::size_t>(s)] - x0_[i] < band_) cut = s;
    if (cut < 0) {
      order_[static_cast<std::size_t>(s)].push_back(i), roles_[static_cast<std::size_t>(s)].push_back(inside);
    } else {
      ++meetings;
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
    if (!track_ && resolvePair(a, b) &&
        !(std::fabs(a.x - x0_[i]) <= g && std::fabs(a.y - y0_[i]) <= g && std::fabs(b.x - x0_[j]) <= g &&
          std::fabs(b.y - y0_[j]) <= g)) {
      return false;
    }
  }
  holdInContainer(a);
  integrate(a);
  return true;
}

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
      while (right.load(std::memory_order_acquire) < i)
        if (escaped_.load(std::memory_order_relaxed)) return;
        else relax();
      if (!turn(i)) {
        escaped_.store(true);
        return;
      }
      finished_[static_cast<std::size_t>(t)].value.store(i + 1, std::memory_order_release);
    } else if (roles[k] == met) {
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
  arrived_[static_cast<std::size_t>(t)].value.store(INT32_MAX, std::memory_order_release);
}

void StripSubstep::worker(int t) {
  std::int64_t seen = 0;
  for (;;) {
    std::int64_t now;
    int spins = 0;
    while ((now = epoch_.load(std::memory_order_acquire)) == seen) {
      if (++spins < 4096)
        relax();
      else
        std::this_thread::yield();
    }
    seen = now;
    if (quit_.load()) return;
    if (t < strips()) runStrip(t);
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
  if (strips() == 1) {
    for (std::int32_t i = 0; i < n; ++i)
      if (!turn(i)) return false;
    return true;
  }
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
  saved_.assign(particles, particles + n);
  if (turns()) return;
  ++stats_.escapes;
  std::memcpy(particles, saved_.data(), sizeof(Particle) * saved_.size());
  stepSimulation();
}
