// The visible pour as the frame loop runs it: which seed, how far, and one
// frame's simulation under the keys' state.
#pragma once

#include <cstdint>
#include <string>

#include "keys.h"
#include "prerun.h"

struct Pour {
  std::uint32_t seed;
  std::int32_t frame = 0;  // ticks of the visible pour since its start
};

// One frame's simulation: a tick unless paused, played back from `record`
// when there is one (see playTick). With `hold`, the pour pauses once it
// reaches the sharpest frame.
void advancePour(Pour& pour, RunState& state, bool hold, const PreRunRecord* record = nullptr);

// "pourtrait-SEED-FRAME.png", the name S saves the frame under.
std::string savedFrameName(const Pour& pour);
