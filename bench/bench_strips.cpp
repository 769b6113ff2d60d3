// The strip prototype (strip_substep.h) against the serial substep, on the
// scale-4 pour of seed 42 at frames 100, 300 and 460 (pouring, piling,
// settled):
// - the check: from each state, 200 substeps of the pour's schedule by the
//   strips on 1, 2, 4 and 8 threads, compared field by field with the serial
//   fast substep after every substep, with the share of meeting points and
//   the substeps that fell back to one thread; also the meeting points of the
//   settled pile at scales 2 to 4;
// - how far pushes move balls within a substep, and how many turns come
//   before the first ball leaves a guard of 1 to 16 px: what decides
//   whether strips with a guard can pay.
// It is a report, not a timing: with every substep falling back, the strips'
// turns never run long enough to time (see the README's "The pushes on
// several cores"). Run it on as many cores as the most threads asked for:
//   taskset -c 0-7 build/test/bin/bench_strips [GUARD]
// With --count it files the escapes of strips that would handle them
// themselves by kind instead (countEscapes below), on one thread.
#include <chrono>
#include <cmath>
#include <iterator>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "fast_substep.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "strip_substep.h"
#include "substep.h"

namespace {

constexpr std::uint32_t seed = 42;
float guard = 2.0f;  // or the first argument
const int frames[] = {100, 300, 460};
const int threadCounts[] = {1, 2, 4, 8};

struct State {
  std::vector<Particle> pool;
  std::int32_t count = 0;
};
std::map<std::pair<int, int>, State> states;  // (scale, frame)

// The visible run's pool at each frame asked for, from the pour of `seed`.
void makeStates(int scale, std::initializer_list<int> at) {
  configureScale(scale);
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  activeCount = startCount;
  int frame = 0;
  for (const int f : at) {
    while (frame < f) runTick(), ++frame;
    states[{scale, f}] = {snapshotPool(), activeCount};
  }
}

void restore(const State& s) {
  restorePool(s.pool);
  activeCount = s.count;
}

// The schedule's growth before every fifth substep, as runTick has it.
void grow(int substep) {
  if (substep % substepsPerTick == 0 && activeCount != totalCount) activeCount += growthPerTick;
}

bool check() {
  bool exact = true;
  std::printf("Strips against the serial substep, scale 4, seed %u, guard %.0f px, 200 substeps from each state\n",
              seed, static_cast<double>(guard));
  std::printf("%6s %8s %7s %9s %10s %9s %8s\n", "frame", "threads", "strips", "meetings", "fell back", "wild", "exact");
  for (const int f : frames) {
    const State& start = states[{4, f}];
    for (const int threads : threadCounts) {
      StripSubstep strips(threads, guard);
      State ours = start, serial = start;
      int firstWrong = -1;
      double stripSum = 0;
      for (int s = 0; s < 200 && firstWrong < 0; ++s) {
        restore(serial);
        grow(s);
        stepSimulation();
        serial = {snapshotPool(), activeCount};
        restore(ours);
        grow(s);
        strips.step();
        stripSum += strips.strips();
        ours = {snapshotPool(), activeCount};
        if (ours.count != serial.count || firstDifference(ours.pool, serial.pool) >= 0) firstWrong = s;
      }
      const StripStats& st = strips.stats();
      std::printf("%6d %8d %7.2f %8.2f%% %10lld %9lld %8s\n", f, threads, stripSum / 200,
                  st.balls > 0 ? 100.0 * st.meetings / st.balls : 0.0, static_cast<long long>(st.escapes),
                  static_cast<long long>(st.wild), firstWrong < 0 ? "yes" : "NO");
      if (firstWrong >= 0) {
        std::printf("  first difference after substep %d\n", firstWrong + 1);
        exact = false;
      }
    }
  }
  // How many balls meet at the cuts of the settled pile at each scale.
  std::printf("\nMeeting points in the settled pile (frame 460)\n%6s %8s %7s %9s\n", "scale", "threads", "strips",
              "meetings");
  for (const int scale : {2, 3, 4}) {
    for (const int threads : {2, 4, 8}) {
      if (world.scale != scale) configureScale(scale);
      restore(states[{scale, 460}]);
      StripSubstep strips(threads, guard);
      strips.prepare();
      const StripStats& st = strips.stats();
      std::printf("%6d %8d %7d %8.2f%%\n", scale, threads, strips.strips(),
                  st.balls > 0 ? 100.0 * st.meetings / st.balls : 0.0);
    }
  }
  return exact;
}

// How far pushes move balls within one substep, on the serial order of
// turns with lists wide enough for any of these moves (a guard of 40 px),
// which gives the serial result exactly: the mean number of balls per
// substep pushed farther than g from where the substep found them, before
// their own turn was over, over 50 substeps of the pour's schedule.
void countWanderers() {
  std::printf("\nBalls pushed farther than g within one substep, scale 4, mean per substep over 50\n%6s", "frame");
  const auto& gs = StripSubstep::trackedGuards;
  for (const float g : gs) std::printf(" %8s", ("g=" + std::to_string(static_cast<int>(g))).c_str());
  std::printf(" %9s\n", "farthest");
  for (const int f : frames) {
    restore(states[{4, f}]);
    StripSubstep serial(1, 40.0f);
    serial.track(true);
    std::vector<double> counts(std::size(gs), 0), before(std::size(gs), 0);
    float farthest = 0;
    for (int s = 0; s < 50; ++s) {
      grow(s);
      serial.prepare();
      if (!serial.turns()) {
        std::printf("  (the lists were too narrow)\n");
        return;
      }
      for (const float d : serial.drift()) {
        farthest = std::max(farthest, d);
        for (std::size_t k = 0; k < std::size(gs); ++k) counts[k] += d > gs[k];
      }
      for (std::size_t k = 0; k < std::size(gs); ++k)
        before[k] += static_cast<double>(serial.firstEscape()[k]) / activeCount;
    }
    std::printf("%6d", f);
    for (const double c : counts) std::printf(" %8.1f", c / 50);
    std::printf(" %8.1fpx\n%6s", static_cast<double>(farthest), "");
    for (const double b : before) std::printf(" %7.1f%%", 100 * b / 50);
    std::printf("  of the turns come before the first escape\n");
  }
}

// Where escapes land when strips handle them (EscapeCount in
// strip_substep.h): from each state, 200 substeps of the pour's schedule run
// on one thread in the serial order, each ball re-anchored when pushed past
// the guard, each escape filed by kind for 2 and 4 strips with cuts at
// quantiles of x and with cuts moved off the spout (the column the pour falls
// in, about x = 320 K). Every counted substep is compared field by field with
// the serial fast substep. Returns whether all matched. Per substep: meetings
// (balls anchored within a band of a cut) and the fullest strip as shares of
// the balls; escapes by kind (inside, ownSide, across, meeting, crossing, as
// EscapeCount files them); of the crossings, those that moved the ball more
// than two bands (flung), those of balls anchored in the top tenth of the
// container (top), those landing more than a band outside it (outside); and
// the share of substeps with a crossing (crossed), and with one landing
// nearer than that (nearCr).
bool countEscapes(const std::vector<float>& guards, float clear) {
  bool exact = true;
  std::printf("Escapes by kind per substep, scale 4, seed %u, 200 substeps from each state; spout cuts moved %.0f px "
              "off x = %.0f\n",
              seed, static_cast<double>(clear), static_cast<double>(world.centerX));
  std::printf("%5s %6s %12s %5s %9s %8s %8s %8s %7s %8s %9s %6s %6s %8s %8s %8s %6s\n", "guard", "frame", "strips",
              "cuts", "meetings", "largest", "inside", "ownSide", "across", "meeting", "crossing", "flung", "top", "outside",
              "crossed", "nearCr", "exact");
  struct Sum {
    EscapeKinds kinds;
    std::int64_t meetings = 0, largest = 0, balls = 0, crossed = 0, cutsSum = 0, top = 0, outside = 0, crossedNear = 0;
  };
  for (const float g : guards) {
    const float band = stripBand(g);
    for (const int f : frames) {
      const State& start = states[{4, f}];
      EscapeCount counter(g);
      State ours = start, serial = start;
      std::vector<Sum> sums(4);
      int firstWrong = -1, steps = 0;
      for (int s = 0; s < 200 && firstWrong < 0; ++s) {
        restore(serial);
        grow(s);
        stepSimulation();
        serial = {snapshotPool(), activeCount};
        restore(ours);
        grow(s);
        const std::vector<std::vector<float>> layouts = {
            quantileCuts(2, band), offSpoutCuts(2, band, world.centerX, clear), quantileCuts(4, band),
            offSpoutCuts(4, band, world.centerX, clear)};
        const std::int32_t n = activeCount;
        if (!counter.step(layouts)) {
          std::printf("  a pool the count cannot grid after substep %d\n", s);
          firstWrong = s;
          break;
        }
        ++steps;
        for (std::size_t l = 0; l < layouts.size(); ++l) {
          const EscapeCount::Layout& r = counter.layouts()[l];
          Sum& u = sums[l];
          u.kinds.inside += r.kinds.inside, u.kinds.ownSide += r.kinds.ownSide, u.kinds.across += r.kinds.across;
          u.kinds.atMeeting += r.kinds.atMeeting, u.kinds.crossing += r.kinds.crossing, u.kinds.flung += r.kinds.flung;
          u.meetings += r.meetings, u.largest += r.largest, u.balls += n, u.crossed += r.kinds.crossing > 0;
          u.cutsSum += static_cast<std::int64_t>(layouts[l].size());
        }
        // The crossings of balls anchored in the top tenth of the container,
        // where the pour enters; those that land more than a band outside the
        // container, where no ball in it reaches them (the ball's own turn
        // alone moves it again); and the substeps with a crossing that lands
        // nearer.
        const float topLine = world.centerY - 0.8f * world.containerRadius;
        const float outLine = world.containerRadius + band;
        std::vector<int> near(layouts.size(), 0);
        for (const EscapeCount::Crossing& c : counter.crossings()) {
          if (c.fromY < topLine) ++sums[c.layout].top;
          const double dx = static_cast<double>(c.toX) - world.centerX, dy = static_cast<double>(c.toY) - world.centerY;
          if (dx * dx + dy * dy > static_cast<double>(outLine) * outLine)
            ++sums[c.layout].outside;
          else
            ++near[c.layout];
        }
        for (std::size_t l = 0; l < layouts.size(); ++l) sums[l].crossedNear += near[l] > 0;
        ours = {snapshotPool(), activeCount};
        if (ours.count != serial.count || firstDifference(ours.pool, serial.pool) >= 0) firstWrong = s;
      }
      if (firstWrong >= 0) exact = false;
      const char* names[] = {"2 quantile", "2 off spout", "4 quantile", "4 off spout"};
      for (std::size_t l = 0; l < sums.size(); ++l) {
        const Sum& u = sums[l];
        const double per = steps > 0 ? steps : 1;
        std::printf("%5.0f %6d %12s %5.2f %8.2f%% %7.2f%% %8.1f %8.1f %7.1f %8.1f %9.2f %6.2f %6.2f %8.2f %7.1f%% %7.1f%% %6s\n",
                    static_cast<double>(g), f, names[l], u.cutsSum / per,
                    u.balls > 0 ? 100.0 * u.meetings / u.balls : 0.0, u.balls > 0 ? 100.0 * u.largest / u.balls : 0.0,
                    u.kinds.inside / per, u.kinds.ownSide / per, u.kinds.across / per, u.kinds.atMeeting / per,
                    u.kinds.crossing / per, u.kinds.flung / per, u.top / per, u.outside / per,
                    100.0 * u.crossed / per, 100.0 * u.crossedNear / per, firstWrong < 0 ? "yes" : "NO");
      }
      if (firstWrong >= 0) std::printf("  first difference after substep %d\n", firstWrong + 1);
    }
  }
  return exact;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--count") {
    // --count [CLEAR [GUARD...]]: the escapes by kind (CLEAR: how far off the
    // spout its cuts are moved, 80 px unless given; guards 2, 4 and 8 unless given).
    const float clear = argc > 2 ? static_cast<float>(std::atof(argv[2])) : 80.0f;
    std::vector<float> guards;
    for (int a = 3; a < argc; ++a) guards.push_back(static_cast<float>(std::atof(argv[a])));
    if (guards.empty()) guards = {2, 4, 8};
    makeStates(4, {100, 300, 460});
    const bool exact = countEscapes(guards, clear);
    std::printf("\n%s\n", exact ? "every counted substep bit for bit the serial one" : "NOT EXACT");
    return exact ? 0 : 1;
  }
  if (argc > 1) guard = static_cast<float>(std::atof(argv[1]));
  makeStates(2, {460});
  makeStates(3, {460});
  makeStates(4, {100, 300, 460});
  const bool exact = check();
  countWanderers();
  std::printf("\n%s\n", exact ? "every substep bit for bit the serial one" : "NOT EXACT");
  return exact ? 0 : 1;
}
