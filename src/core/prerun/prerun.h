// The silent pre-run that makes the settled balls form the picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "framing.h"
#include "particles.h"
#include "picture.h"
#include "source_image.h"

// The frame's size, 640 K x 480 K at scale K; set once with the scale.
inline int windowWidth = 640;
inline int windowHeight = 480;

// The schedule, the same at every scale: the visible run shows 60 empty frames,
// then both runs grow the count in 300 ticks and let it settle for 100.
inline constexpr int emptyFrames = 60;
inline constexpr int growthTicks = 300;
inline constexpr int settlingTicks = 100;
inline constexpr int substepsPerTick = 5;

// The frame of the visible run at which it has caught up with the end of the
// pre-run. Every ball then stands on the pixel it was coloured from.
inline constexpr int sharpestFrame = emptyFrames + growthTicks + settlingTicks;

// Balls added per tick, totalCount / growthTicks (10 at scale 1), and the
// visible run's start count, -emptyFrames ticks of growth (-600 at scale 1).
// Set once with the scale.
inline std::int32_t growthPerTick = 10;
inline std::int32_t startCount = -600;

// Sets the world's scale (1 to maxWorldScale) and with it the pool, the
// schedule and the frame's size. Called once, before anything else.
void configureScale(int scale);

// One tick of the visible run: grow the count by 10 unless it is full, then
// five substeps.
void runTick();

// Progress figure for a count: trunc(count / total * 100) in single precision.
int progressPercent(std::int32_t count, std::int32_t total);

// The pre-run's schedule from an empty pool: grow by growthPerTick up to
// totalCount (300 ticks), then 100 settling ticks, calling `substep` five
// times per tick and `afterTick` after each tick.
// An afterTick that returns false ends the schedule early.
template <typename Substep, typename AfterTick>
void runPreRunSchedule(Substep&& substep, AfterTick&& afterTick) {
  activeCount = 0;
  for (int settle = 0; settle < settlingTicks;) {
    if (activeCount != totalCount)
      activeCount += growthPerTick;
    else
      ++settle;
    for (int s = 0; s < substepsPerTick; ++s) substep();
    if constexpr (std::is_same_v<decltype(afterTick()), bool>) {
      if (!afterTick()) return;
    } else {
      afterTick();
    }
  }
}

inline constexpr int preRunTicks = growthTicks + settlingTicks;

// What drawing needs of every tick of a pre-run, kept so that the visible run
// can show those ticks instead of simulating them again: each active ball's
// square as 16-bit corners (its side never changes), and the pool as the
// pre-run left it, coloured, to go on from at the sharpest frame. About 50 MB
// at scale 4.
struct PreRunRecord {
  std::vector<std::uint8_t> sides;          // per ball
  std::vector<std::int16_t> corners;        // x, y of each active ball, tick after tick
  std::vector<std::size_t> tickStart;       // where each tick's corners begin, in balls; one more at the end
  std::vector<std::int32_t> counts;         // balls active at each tick
  std::vector<Particle> finalState;         // the whole pool after the last tick, with its colours
  bool complete() const { return counts.size() == static_cast<std::size_t>(preRunTicks) && !finalState.empty(); }
  std::size_t bytes() const {
    return sides.size() + 2 * corners.size() + sizeof(std::size_t) * tickStart.size() + 4 * counts.size() +
           sizeof(Particle) * finalState.size();
  }
};

// Shared with a pre-run on another thread: how far it has come, and a way to
// stop it. `framed` is set once the picture has been framed and every ball
// coloured. With `record`, the pre-run is recorded there.
struct PreRunControl {
  std::atomic<int> ticks{0};
  std::atomic<bool> framed{false};
  std::atomic<bool> cancel{false};
  // Set with `framed` when the covered region was too small to frame on and
  // the picture covers the frame instead (Placement::regionTooSmall).
  std::atomic<bool> regionTooSmall{false};
  PreRunRecord* record = nullptr;
  // Called on the pre-run's thread after each tick (the web page's worker
  // posts its progress from here).
  void (*afterTick)(const PreRunControl& control, void* context) = nullptr;
  void* afterTickContext = nullptr;
};

// The share of the way to the first frame: the pre-run's ticks, each weighed
// by its ball count (a tick of the full pile costs about that many times one
// of the first ten balls), then framing and colouring, which the last 2%
// stand for.
double preparedShare(const PreRunControl& control);

// What colours a pour: the decoded picture, how to frame it once the pile has
// settled, and the faces found in it, largest first.
struct PourPicture {
  RgbaPicture picture;
  FramingOptions framing;
  std::vector<FaceBox> faces;
};

// The hash that tells two pre-runs apart: FNV-1a over the bits of every
// ball's position, previous position and radius, in pool order. Builds that
// round every float step alike give the same hash; the desktop's pour_hash
// and the web page print it.
std::uint64_t poolHash(const Particle* begin, const Particle* end);

// The square of every ball of the pool, as drawn: side two radii about its
// centre, truncated toward zero after single-precision arithmetic.
Square ballSquare(const Particle& p);

// The corners (x, y) of the active balls' squares, clamped to 16 bits, added
// to `corners`: how the record and the lookahead keep a frame.
void appendCorners(std::vector<std::int16_t>& corners);

// The covered region of the active balls' squares on the frame, or of the
// squares of `balls` (a record's final state, say).
CoveredRegion coveredRegionOfPool();
CoveredRegion coveredRegionOf(std::span<const Particle> balls);

// The frame-sized picture that the settled pile is coloured from, and
// whether the pile's covered region was too small to frame it on.
struct FramedPicture {
  SourceImage image;
  bool regionTooSmall = false;
};
FramedPicture framedPicture(const PourPicture& picture);
FramedPicture framedPicture(const PourPicture& picture, const CoveredRegion& region);

// What the edges tell the user when a framing fell back to covering.
inline constexpr const char* regionTooSmallNote =
    "the settled pile covers too little of the frame to frame the picture on, so it covers the frame";

// The pre-run's schedule with stepSimulation. Prints the progress lines to
// `progress` unless it is null.
// With `control`, counts its ticks there and stops early when asked; returns
// false if it did.
bool pourAndSettle(std::FILE* progress, PreRunControl* control = nullptr);

// Runs the whole pour once without drawing (progress lines to `progress`),
// colours every ball from the picture where it came to rest, then seeds the
// random source with `seed` again and resets the pool, so that replaying the
// same schedule brings every ball back onto its own pixel. Expects the pool to
// have just been reset from `seed` with activeCount == totalCount.
bool settleAndColor(const SourceImage& image, std::uint32_t seed, std::FILE* progress = stdout,
                    PreRunControl* control = nullptr);

// The same, framing the picture once the pile has settled (framedPicture).
bool settleAndColor(const PourPicture& picture, std::uint32_t seed, std::FILE* progress = stdout,
                    PreRunControl* control = nullptr);

// A whole start of a pour: seed, reset, pre-run with colouring (progress lines
// to `progress`), and the start count of the visible run.
// Returns false if `control` stopped it early.
bool preparePour(const SourceImage& image, std::uint32_t seed, std::FILE* progress = stdout,
                 PreRunControl* control = nullptr);
bool preparePour(const PourPicture& picture, std::uint32_t seed, std::FILE* progress = stdout,
                 PreRunControl* control = nullptr);

// The same pour again from its start, colours kept, with no new pre-run.
void replayPour(std::uint32_t seed);

// Frames and colours a recorded pour again, without a new pre-run: the
// record's final state is where every ball came to rest, so the picture is
// framed on it as the pre-run would have and every ball takes its new colour
// there. The pour then starts again from `seed`. Returns whether the
// covered region was too small to frame on (FramedPicture).
bool recolorPour(const PourPicture& picture, PreRunRecord& record, std::uint32_t seed);

// Frames and colours a recorded pour again where it stands: every ball of the
// record's final state takes its new colour, and nothing else changes, so a
// pour shown from the record goes on at the frame it is at. `region` is the
// covered region of that final state (coveredRegionOf). Returns whether it
// was too small to frame on (FramedPicture).
bool recolorRecord(const PourPicture& picture, const CoveredRegion& region, PreRunRecord& record);

// One tick of the visible run from a recorded pre-run: the count grows as it
// would, but nothing is simulated until the frame that has caught up with the
// end of the pre-run, where the pool takes the recorded final state, exactly
// what simulating would have left. `frame` is the visible frame the tick
// makes (1 for the first); after the sharpest frame this is runTick.
void playTick(const PreRunRecord& record, int frame);

// The pre-run tick that visible frame `frame` shows (0 or below: none yet).
inline int preRunTickOf(int frame) { return frame - emptyFrames; }
