/*
 * Pours the balls once unseen to learn where each comes to rest, colours them there, and resets
 * the pool so that the visible run from the same seed ends in the same places. The stages share
 * the global pool and activeCount, and rely on configureScale having run. With a record, the ticks
 * are kept on the way, so that playTick can put the final state in place without simulating and
 * the recolour functions can colour the resting balls again.
 */
#include "prerun.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "particles.h"
#include "random.h"
#include "substep.h"

void configureScale(int scale) {
  setWorldScale(scale);
  // Read after setWorldScale because totalCount follows the scale. The count grows until it equals
  // totalCount exactly, so this division must leave no remainder, or growth would step past the
  // total and go on.
  growthPerTick = totalCount / growthTicks;
  startCount = -emptyFrames * growthPerTick;
  windowWidth = 640 * scale;
  windowHeight = 480 * scale;
}

void runTick() {
  if (activeCount != totalCount) activeCount += growthPerTick;
  for (int s = 0; s < substepsPerTick; ++s) stepSimulation();
}

int progressPercent(std::int32_t count, std::int32_t total) {
  return static_cast<int>(std::trunc(static_cast<float>(count) / static_cast<float>(total) * 100.0f));
}

namespace {

void recordTick(PreRunRecord& record) {
  // The first tick stores the side of every ball, active or not, since later ticks add only
  // corners. The leading 0 makes tickStart a running sum: 0, 10, 30 after two ticks at scale 1.
  if (record.tickStart.empty()) {
    record.sides.resize(static_cast<std::size_t>(totalCount));
    for (std::int32_t i = 0; i < totalCount; ++i)
      record.sides[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ballSquare(particles[i]).side);
    record.tickStart.push_back(0);
  }
  appendCorners(record.corners);
  record.counts.push_back(std::max(activeCount, 0));
  record.tickStart.push_back(record.tickStart.back() + static_cast<std::size_t>(std::max(activeCount, 0)));
}

}  // namespace

bool pourAndSettle(std::FILE* progress, PreRunControl* control) {
  bool finished = true;
  PreRunRecord* record = control != nullptr ? control->record : nullptr;
  if (record != nullptr) {
    *record = PreRunRecord{};
    // Every tick's corners in one allocation: the counts are known in advance.
    std::size_t balls = 0;
    for (int t = 1; t <= preRunTicks; ++t) balls += static_cast<std::size_t>(std::min(t * growthPerTick, totalCount));
    record->corners.reserve(2 * balls);
    record->counts.reserve(preRunTicks);
    record->tickStart.reserve(preRunTicks + 1);
  }
  runPreRunSchedule(stepSimulation, [&] {
    if (record != nullptr) recordTick(*record);
    // At scale 1 this prints every 37th growth tick: 370 of 3000 balls gives 12%. The full count,
    // 3000, is no multiple of 37, so the settling ticks print nothing.
    if (activeCount % 37 == 0 && progress != nullptr) {
      std::fprintf(progress, "%d%%\n", progressPercent(activeCount, totalCount));
      std::fflush(progress);
    }
    if (control == nullptr) return true;
    control->ticks.fetch_add(1, std::memory_order_relaxed);
    if (control->afterTick != nullptr) control->afterTick(*control, control->afterTickContext);
    // Looked at once a tick, so a cancel waits for the five substeps under way. It leaves the pool
    // part-way and the record without a final state, and counts even after the last tick.
    finished = !control->cancel.load(std::memory_order_relaxed);
    return finished;
  });
  return finished;
}

std::uint64_t poolHash(const Particle* begin, const Particle* end) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const Particle* p = begin; p != end; ++p)
    for (const float v : {p->x, p->y, p->prevX, p->prevY, p->radius}) {
      std::uint32_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      for (int k = 0; k < 4; ++k) {
        hash ^= (bits >> (8 * k)) & 0xffu;
        hash *= 0x100000001b3ull;
      }
    }
  return hash;
}

Square ballSquare(const Particle& p) {
  // Corner and side are cut separately, so the far edge is not the cut of x + radius: x = 10.75
  // with radius 2.25 gives corner 8, side 4 and edge 12, not 13.
  const auto side = static_cast<std::int32_t>(std::trunc(p.radius + p.radius));
  return {static_cast<std::int32_t>(std::trunc(p.x - p.radius)), static_cast<std::int32_t>(std::trunc(p.y - p.radius)),
          side};
}

void appendCorners(std::vector<std::int16_t>& corners) {
  // A plain cast would wrap a ball far outside round to the other side: 40000 would become -25536,
  // where the clamp gives 32767.
  const auto clamp16 = [](std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); };
  for (std::int32_t i = 0; i < activeCount; ++i) {
    const Square s = ballSquare(particles[i]);
    corners.push_back(clamp16(s.x));
    corners.push_back(clamp16(s.y));
  }
}

CoveredRegion coveredRegionOfPool() {
  // The count is negative during the visible run's empty frames; cast unguarded, it would become a
  // huge span length.
  return coveredRegionOf({particles, static_cast<std::size_t>(std::max(activeCount, 0))});
}

CoveredRegion coveredRegionOf(std::span<const Particle> balls) {
  std::vector<Square> squares;
  squares.reserve(balls.size());
  for (const Particle& p : balls) squares.push_back(ballSquare(p));
  return measureCoveredRegion(squares, windowWidth, windowHeight);
}

FramedPicture framedPicture(const PourPicture& picture) {
  const FramingOptions& framing = picture.framing;
  // Plain covering ignores the pile, so it need not be measured.
  const bool needsRegion = framing.fit != FitMode::cover;
  return framedPicture(picture, needsRegion ? coveredRegionOfPool() : CoveredRegion{});
}

FramedPicture framedPicture(const PourPicture& picture, const CoveredRegion& region) {
  const FramingOptions& framing = picture.framing;
  const Placement placement = framePicture(picture.picture.width, picture.picture.height, picture.faces, region,
                                           framing, windowWidth, windowHeight);
  return {placePicture(picture.picture, placement, windowWidth, windowHeight), placement.regionTooSmall};
}

namespace {

// Every active ball takes the colour under the place where it came to rest;
// the record keeps that coloured pool, and then the pool goes back to its
// spawn state for the replay.
void colorAndReset(const SourceImage& image, std::uint32_t seed, PreRunRecord* record = nullptr) {
  for (std::int32_t i = 0; i < activeCount; ++i) {
    Particle& p = particles[i];
    const Color c = colorAt(image, p.x, p.y, windowHeight);
    p.red = c.red;
    p.green = c.green;
    p.blue = c.blue;
  }
  // Must come before the reset, which overwrites the resting positions. The whole pool is kept, so
  // copying it back later restores every slot.
  if (record != nullptr) record->finalState.assign(particles, particles + particleCapacity);
  seedRandom(seed);
  resetParticles();
}

void seedAndReset(std::uint32_t seed) {
  seedRandom(seed);
  activeCount = totalCount;
  resetParticles();
}

}  // namespace

bool settleAndColor(const SourceImage& image, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  if (!pourAndSettle(progress, control)) return false;
  colorAndReset(image, seed, control != nullptr ? control->record : nullptr);
  if (control != nullptr) control->framed = true;
  return true;
}

bool settleAndColor(const PourPicture& picture, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  if (!pourAndSettle(progress, control)) return false;
  const FramedPicture framed = framedPicture(picture);
  colorAndReset(framed.image, seed, control != nullptr ? control->record : nullptr);
  if (control != nullptr) {
    // Stored before `framed`, so that a thread which sees `framed` set through a default-ordered
    // load also sees this result.
    control->regionTooSmall = framed.regionTooSmall;
    control->framed = true;
  }
  return true;
}

bool preparePour(const SourceImage& image, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  seedAndReset(seed);
  if (!settleAndColor(image, seed, progress, control)) return false;
  activeCount = startCount;
  return true;
}

bool preparePour(const PourPicture& picture, std::uint32_t seed, std::FILE* progress, PreRunControl* control) {
  seedAndReset(seed);
  if (!settleAndColor(picture, seed, progress, control)) return false;
  activeCount = startCount;
  return true;
}

void playTick(const PreRunRecord& record, int frame) {
  if (frame > sharpestFrame) return runTick();
  // Call once per frame, in order, as each call adds one step: at scale 1 the count goes from -600
  // to 3000 in 360 frames. Until the sharpest frame the pool's positions are not those shown, so
  // draw from the record.
  if (activeCount != totalCount) activeCount += growthPerTick;
  if (frame == sharpestFrame) {
    std::copy(record.finalState.begin(), record.finalState.end(), particles);
    activeCount = totalCount;
  }
}

void replayPour(std::uint32_t seed) {
  seedAndReset(seed);
  activeCount = startCount;
}

bool recolorPour(const PourPicture& picture, PreRunRecord& record, std::uint32_t seed) {
  // The resting pile goes back into the pool because framedPicture measures it there;
  // colorAndReset then writes the new colours into the record.
  std::copy(record.finalState.begin(), record.finalState.end(), particles);
  activeCount = totalCount;
  const FramedPicture framed = framedPicture(picture);
  colorAndReset(framed.image, seed, &record);
  activeCount = startCount;
  return framed.regionTooSmall;
}

// Touches neither the pool nor activeCount, unlike recolorPour, so a lookahead simulating there
// keeps its state.
bool recolorRecord(const PourPicture& picture, const CoveredRegion& region, PreRunRecord& record) {
  const FramedPicture framed = framedPicture(picture, region);
  for (Particle& p : record.finalState) {
    const Color c = colorAt(framed.image, p.x, p.y, windowHeight);
    p.red = c.red;
    p.green = c.green;
    p.blue = c.blue;
  }
  return framed.regionTooSmall;
}

double preparedShare(const PreRunControl& control) {
  if (control.framed.load(std::memory_order_relaxed)) return 1.0;
  const auto work = [](double ticks) {
    const double growing = std::min(ticks, static_cast<double>(growthTicks));
    // Growth tick n weighs n, adding up to n(n + 1) / 2; each settling tick weighs 300. The whole
    // is 45150 + 30000 = 75150, so after 200 ticks the share is 0.98 x 20100 / 75150, about 0.26.
    return growing * (growing + 1) / 2 + std::max(0.0, ticks - growthTicks) * growthTicks;
  };
  return 0.98 * work(control.ticks.load(std::memory_order_relaxed)) / work(preRunTicks);
}
