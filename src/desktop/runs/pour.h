// The visible pour as the frame loop runs it: which seed, how far, and one
// frame's simulation under the keys' state.
#pragma once

#include <cstdint>

#include "keys.h"
#include "prerun.h"

struct Pour {
  std::uint32_t seed;
  std::int32_t frame = 0;  // ticks of the visible pour since its start
};

// Where a frame's tick is simulated: here, or on another thread (Lookahead,
// with the frames up to the sharpest one played back) while this one only
// counts the frame.
enum class Ticks { simulated, elsewhere };

// One frame's tick, unless paused. With `hold`, the pour pauses once it
// reaches the sharpest frame.
void advancePour(Pour& pour, RunState& state, bool hold, Ticks ticks = Ticks::simulated);

// The ball count that visible frame `frame` shows: startCount grown by
// growthPerTick a frame, up to totalCount.
std::int32_t countAtFrame(std::int32_t frame);
