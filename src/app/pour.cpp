/*
 * Moves the visible pour on one tick per unpaused call and builds its file name.
 */
#include "pour.h"

#include "prerun.h"

void advancePour(Pour& pour, RunState& state, bool hold, const PreRunRecord* record) {
  if (state.paused) return;
  if (record != nullptr)
    playTick(*record, pour.frame + 1);
  else
    runTick();
  ++pour.frame;
  // Testing for equality lets a resumed pour run on past this frame.
  if (hold && pour.frame == sharpestFrame) state.paused = true;
}

std::string savedFrameName(const Pour& pour) {
  return "pourtrait-" + std::to_string(pour.seed) + "-" + std::to_string(pour.frame) + ".png";
}
