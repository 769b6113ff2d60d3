/*
 * Advances the pour's frame count, simulating the tick here only when asked.
 */
#include "pour.h"

#include <algorithm>

#include "prerun.h"

void advancePour(Pour& pour, RunState& state, bool hold, Ticks ticks) {
  if (state.paused) return;
  if (ticks == Ticks::simulated) runTick();
  ++pour.frame;
  if (hold && pour.frame == sharpestFrame) state.paused = true;
}

std::int32_t countAtFrame(std::int32_t frame) {
  // Multiplied in 64 bits, so a large frame cannot overflow before the cap.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(startCount + std::int64_t{growthPerTick} * frame, totalCount));
}
