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

// The prototype's band for a guard: the longest reach of two balls that may
// each have moved `guard`, the longest push, and a slack.
float stripBand(float guard);
// Cuts for `strips` strips from the positions of particles[0..activeCount-1]:
// at quantiles of x, none closer than four bands to the one before (as the
// prototype places them).
std::vector<float> quantileCuts(int strips, float band);
// The same cuts, but any within `clear` of `spoutX` moved to spoutX - clear
// or spoutX + clear, whichever is nearer: off the column the pour falls in.
std::vector<float> offSpoutCuts(int strips, float band, float spoutX, float clear);

// Where the escapes of strips that handle them land. Runs the substep's turns
// on one thread in the serial order, exact (bit for bit the serial substep):
// each ball is anchored where the substep finds it, and a ball pushed farther
// than `guard` from its anchor on either axis (an escape) is anchored again
// where it is, as the fast substep re-anchors a ball that leaves its margin;
// partners come from a grid of the current anchors. Each escape is filed, for
// every layout of cuts given, by who runs the turn that pushed it (a strip
// alone, for a ball anchored more than a band from every cut, or the two
// strips beside a cut together, for a meeting point) and where it lands:
// - inside: in the interior of the strip that runs the turn;
// - ownSide: within the band of a cut beside that strip, on its side (the
//   two strips must meet at the ball's turn);
// - across: within the band of a cut beside it, on the far side (the same,
//   and the neighbour must stop before it reaches the ball);
// - atMeeting: pushed by a meeting turn, landing where the two strips already
//   stopped there reach (either interior, or the band of their cut);
// - crossing: anywhere else (the interior of another strip, or the band of a
//   cut not beside it): the case that falls back to one thread.
// After an escape the ball belongs where it landed, in every layout.
struct EscapeKinds {
  std::int64_t inside = 0, ownSide = 0, across = 0, atMeeting = 0, crossing = 0;
  std::int64_t flung = 0;  // of the crossings, those that moved the ball more than two bands
  std::int64_t total() const { return inside + ownSide + across + atMeeting + crossing; }
};

class EscapeCount {
 public:
  explicit EscapeCount(float guard);
  // One substep of particles[0..activeCount-1], with each layout's cuts
  // (ascending) placed from the positions it starts from. Returns false,
  // having changed nothing, for a pool it cannot grid (a position not finite).
  bool step(const std::vector<std::vector<float>>& layouts);

  struct Layout {
    EscapeKinds kinds;           // of the last substep
    std::int32_t meetings = 0;   // balls anchored within the band of a cut at its start
    std::int32_t largest = 0;    // balls of the fullest strip at its start (inside and meetings)
  };
  const std::vector<Layout>& layouts() const { return layouts_; }
  // The crossings of the last substep, to see where they come from.
  struct Crossing {
    std::size_t layout;
    std::int32_t ball, turn;
    float fromX, fromY, toX, toY;
  };
  const std::vector<Crossing>& crossings() const { return crossings_; }
  std::int64_t escapes() const { return escapes_; }  // of the last substep

 private:
  // A ball's place in one layout: strip s >= 0 alone, or the cut c as -1 - c.
  int placeOf(const std::vector<float>& cuts, float x) const;
  void crossed(std::size_t layout, std::int32_t ball, const Particle& p);
  void escape(std::int32_t ball, const std::vector<std::vector<float>>& layouts);
  void gather(std::int32_t i, std::int32_t from);
  void cellInsert(std::int32_t ball);
  void cellRemove(std::int32_t ball);
  int cellAt(float x, float y) const;

  float guard_, band_, reach_;
  float left_ = 0, top_ = 0;
  int width_ = 0, height_ = 0;
  std::vector<std::vector<std::int32_t>> cells_;
  std::vector<std::int32_t> cellOf_;
  std::vector<float> ax_, ay_;
  std::vector<std::vector<int>> place_;  // per layout, per ball
  std::vector<int> runner_;               // per layout: the place of the turn being run
  std::vector<std::int32_t> candidates_;
  std::vector<Layout> layouts_;
  std::vector<Crossing> crossings_;
  std::int32_t turn_ = 0;
  std::int64_t escapes_ = 0;
};
