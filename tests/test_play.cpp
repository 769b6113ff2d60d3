// Playing with the pour: the key table driven through SDL events pushed to
// the program's own event handling (no window), holding the sharpest frame,
// and pouring again.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys.h"
#include "particles.h"
#include "pool_helpers.h"
#include "pour.h"
#include "prerun.h"
#include "source_image.h"

namespace {

class EventTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }

  static void push(SDL_Keycode key, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.repeat = repeat ? 1 : 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
};

TEST_F(EventTest, EveryKeyDoesWhatTheTableSays) {
  struct Case {
    SDL_Keycode key;
    RunState want;
  };
  auto with = [](auto change) {
    RunState s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {SDLK_SPACE, with([](RunState& s) { s.paused = true; })},
      {SDLK_r, with([](RunState& s) { s.pourAgain = true; })},
      {SDLK_n, with([](RunState& s) { s.pourAnew = true; })},
      {SDLK_s, with([](RunState& s) { s.saveFrame = true; })},
      {SDLK_F11, with([](RunState& s) { s.toggleFullscreen = true; })},
      {SDLK_f, with([](RunState& s) { s.toggleFullscreen = true; })},
      {SDLK_ESCAPE, with([](RunState& s) { s.running = false; })},
      {SDLK_q, with([](RunState& s) { s.running = false; })},
      {SDLK_x, RunState{}},  // unbound: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetKeyName(c.key));
    push(c.key);
    RunState state;
    drainEvents(state);
    EXPECT_EQ(state.running, c.want.running);
    EXPECT_EQ(state.paused, c.want.paused);
    EXPECT_EQ(state.pourAgain, c.want.pourAgain);
    EXPECT_EQ(state.pourAnew, c.want.pourAnew);
    EXPECT_EQ(state.saveFrame, c.want.saveFrame);
    EXPECT_EQ(state.toggleFullscreen, c.want.toggleFullscreen);
  }
  // Every bound key is in the table that --help prints.
  for (const KeyBinding& b : keyBindings) EXPECT_NE(keyTableText().find(b.name), std::string::npos) << b.name;
}

TEST_F(EventTest, SpaceTogglesAutoRepeatIsIgnoredAndQuitEventsStillEndTheRun) {
  RunState state;
  push(SDLK_SPACE);
  push(SDLK_SPACE, true);  // held down: one toggle only
  drainEvents(state);
  EXPECT_TRUE(state.paused);
  push(SDLK_SPACE);
  drainEvents(state);
  EXPECT_FALSE(state.paused);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  push(SDLK_s);  // the rest of the queue is still handled
  drainEvents(state);
  EXPECT_FALSE(state.running);
  EXPECT_TRUE(state.saveFrame);
}

class PourTest : public ::testing::Test {
 protected:
  void TearDown() override { activeCount = totalCount; }
};

TEST_F(PourTest, HoldStopsAtTheSharpestFrameAndPourAgainReplaysItBitForBit) {
  SourceImage none;
  Pour pour{1767072000u};
  preparePour(none, pour.seed, nullptr);
  RunState state;
  while (!state.paused) advancePour(pour, state, true);
  EXPECT_EQ(pour.frame, sharpestFrame);
  const auto held = snapshotPool();
  for (int k = 0; k < 5; ++k) {
    advancePour(pour, state, true);
    EXPECT_EQ(firstDifference(held, snapshotPool()), -1) << "frame " << k;
  }
  EXPECT_EQ(pour.frame, sharpestFrame);

  // Resumed, it moves on; poured again, it comes back to the very same state.
  state.paused = false;
  advancePour(pour, state, true);
  EXPECT_NE(firstDifference(held, snapshotPool()), -1);
  pour.frame = 0;
  replayPour(pour.seed);
  EXPECT_EQ(activeCount, startCount);
  while (!state.paused) advancePour(pour, state, true);
  EXPECT_EQ(pour.frame, sharpestFrame);
  EXPECT_EQ(firstDifference(held, snapshotPool()), -1);
}

}  // namespace
