// A prototype of the substep's turns run on strips side by side, exact to the
// serial order of turns. Not used by the program: the benchmark measures it
// against the serial substep before anything of it moves into the core.
//
// The turns of two balls commute when neither touches a ball the other reads
// or moves. The container is cut into vertical strips, one per thread, at
// quantiles of the balls' x so that each holds as many balls. Each ball
// keeps its position at the start of the substep as its anchor, and may move
// at most `guard` from it on either axis before its own turn is over (after
// that no turn of the substep touches it). A ball anchored more than `band`
// from every cut is an inside ball of its strip, and its strip's thread runs
// its turn, in ball order. band = the longest reach of two balls
// (2 r_max + 2 guard) plus the longest single push and a slack, so that:
// - the balls an inside turn of one strip touches are never touched by an
//   inside turn of another;
// - a ball anchored within `band` of a cut (a meeting point) is turned only
//   once both threads beside the cut have finished every turn below it and
//   started none above it: the two meet there.
// Cuts closer than 4 bands are dropped, so that a meeting at one cut and the
// turns beside the next never touch the same ball.
// A push that moves a ball farther than `guard` from its anchor is an
// escape: every thread stops, the pool goes back to its state at the start
// of the substep, and the substep is run again by the serial fast substep.
// Partners come from lists built before the turns from the anchors (every
// later ball whose anchor is within the reach plus twice the guard, on both
// axes), in ball order.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <thread>
#include <vector>

#include "particles.h"

struct StripStats {
  std::int64_t substeps = 0;
  std::int64_t stripped = 0;     // substeps that ran on more than one strip
  std::int64_t escapes = 0;      // substeps run again on one thread
  std::int64_t wild = 0;         // substeps with a ball that could not be anchored
  std::int64_t meetings = 0;     // meeting points, summed over substeps
  std::int64_t balls = 0;        // balls, summed over substeps
  std::int64_t narrowCuts = 0;   // cuts dropped for strips too narrow
};

class StripSubstep {
 public:
  StripSubstep(int threads, float guard);
  ~StripSubstep();
  StripSubstep(const StripSubstep&) = delete;
  StripSubstep& operator=(const StripSubstep&) = delete;

  // The lists and strips for particles[0..activeCount-1] as they stand.
  void prepare();
  // The turns, with the container step and the integration fused in, on
  // the strips prepare() made. Returns false after an escape (the pool is
  // then partly stepped: restore it and step it serially).
  bool turns();
  // One whole substep, exact: prepare, turns, and on an escape the serial
  // fast substep from the saved pool.
  void step();

  const StripStats& stats() const { return stats_; }
  // With tracking on, the farthest each ball was pushed from its anchor (on
  // either axis) before its turn was over, in the last turns().
  void track(bool on) { track_ = on; }
  const std::vector<float>& drift() const { return drift_; }
  // With tracking on: the first turn in which a push took a ball farther
  // than each of trackedGuards from its anchor, or the ball count if none.
  static constexpr float trackedGuards[] = {1, 2, 4, 8, 16};
  const std::int32_t* firstEscape() const { return firstEscape_; }
  int strips() const { return static_cast<int>(cuts_.size()) + 1; }

 private:
  bool turn(std::int32_t i);
  void runStrip(int t);
  void worker(int t);

  int threads_;
  float guard_;
  float band_;
  std::vector<float> x0_, y0_;
  bool track_ = false;
  std::vector<float> drift_;
  std::int32_t firstEscape_[std::size(trackedGuards)] = {};
  std::vector<std::int32_t> listStart_, list_;
  std::vector<float> cuts_;
  // Per strip, its balls in order: inside ones, and the meeting points of the
  // cuts on either side (owned: the cut to its right, whose turn it runs).
  enum Role : std::uint8_t { inside, owned, met };
  std::vector<std::vector<std::int32_t>> order_;
  std::vector<std::vector<Role>> roles_;
  std::vector<Particle> saved_;
  StripStats stats_;

  struct alignas(64) Counter {
    std::atomic<std::int32_t> value{0};
  };
  std::vector<Counter> arrived_;   // per strip: the meeting point it waits at (all below it done)
  std::vector<Counter> finished_;  // per cut: one past the last meeting point turned
  std::atomic<bool> escaped_{false};
  std::vector<std::thread> pool_;
  std::atomic<std::int64_t> epoch_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> quit_{false};
};
