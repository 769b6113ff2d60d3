#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "frame.h"
#include "keys.h"
#include "particles.h"
#include "pour.h"
#include "prerun.h"
#include "run.h"
#include "startup.h"

namespace {

void printSdlFailure(const char* what) { std::printf("%s%s\n", what, SDL_GetError()); }

// SDL falls back to a driver that shows nothing when there is no display;
// asked for through SDL_VIDEODRIVER (as tests do), that is fine.
bool showsNothingUnasked() {
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked != nullptr && *asked != '\0') return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

struct Window {
  SDL_Window* window;
  SDL_Renderer* renderer;
  FrameSurface* capture = nullptr;  // S and --record draw here, through drawFrame too
  bool recording = false;
};

void toggleFullscreen(SDL_Window* window) {
  const bool on = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void recordFrame(Window& w, const std::filesystem::path& dir, std::int32_t shown) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06d.png", static_cast<int>(shown));
  std::string error;
  if (!saveFrame(*w.capture, dir / name, error)) {
    std::fprintf(stderr, "%s; recording stopped\n", error.c_str());
    w.recording = false;
  }
}

// The one-shot requests of the keys, after the frame's events.
void carryOut(RunState& state, Pour& pour, Window& w, const SourceImage& image) {
  if (state.saveFrame) {
    const std::string name = savedFrameName(pour);
    std::string error;
    if (saveFrame(*w.capture, name, error))
      std::fprintf(stderr, "saved %s\n", name.c_str());
    else
      std::fprintf(stderr, "%s\n", error.c_str());
  }
  if (state.toggleFullscreen) toggleFullscreen(w.window);
  if (state.pourAnew) {
    pour = {newSeed(pour.seed)};
    announceSeed(pour.seed);
    preparePour(image, pour.seed);
    state.paused = false;
  } else if (state.pourAgain) {
    pour.frame = 0;
    replayPour(pour.seed);
    state.paused = false;
  }
  state.saveFrame = state.toggleFullscreen = state.pourAnew = state.pourAgain = false;
}

// Frames until a quit: tick (unless paused), draw, events, pacing, report.
void frameLoop(const Options& options, RunState& state, Pour& pour, Window& w, const SourceImage& image) {
  FrameSurface capture(windowWidth, windowHeight);
  w.capture = &capture;
  w.recording = options.record.has_value();
  std::int32_t shown = 0;
  while (state.running) {
    const Uint32 start = SDL_GetTicks();
    advancePour(pour, state, options.hold);
    ++shown;
    drawFrame(w.renderer);
    if (w.recording) recordFrame(w, *options.record, shown);
    drainEvents(state);
    carryOut(state, pour, w, image);
    const int elapsed = static_cast<int>(SDL_GetTicks() - start);
    if (const int delay = frameDelay(elapsed); delay > 0) SDL_Delay(static_cast<Uint32>(delay));
    if (shown % reportEvery == 0) std::fputs(frameReport(elapsed, activeCount).c_str(), stdout);
    if (options.frames && shown >= *options.frames) state.running = false;
  }
}

}  // namespace

int runInWindow(const Options& options) {
  std::string error;
  if (options.record && !checkWritableFolder(*options.record, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  // --- Start-up: a failure is reported and skips the frame loop; the rest goes on.
  RunState state;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    printSdlFailure("error initializing SDL: ");
    state.running = false;
  } else if (showsNothingUnasked()) {
    std::printf("error initializing SDL: no display available (is DISPLAY set?)\n");
    state.running = false;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");  // crisp squares when the window is scaled
  Window w{SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth, windowHeight,
                            SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE),
           nullptr, nullptr};
  if (w.window == nullptr) {
    printSdlFailure("Window creation error! : ");
    state.running = false;
  }
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
  if (w.renderer == nullptr) {
    printSdlFailure("Renderer creation error! : ");
    state.running = false;
  } else {
    SDL_RenderSetLogicalSize(w.renderer, windowWidth, windowHeight);  // the whole frame, letterboxed, at any size
  }
  SourceImage image = loadChosenPicture(options, error);
  if (!error.empty()) {
    std::printf("%s\n", error.c_str());
    state.running = false;
  }
  Pour pour{chooseSeed(options)};
  announceSeed(pour.seed);
  preparePour(image, pour.seed);
  const bool startedUp = state.running;

  // --- Frame loop.
  if (state.running) frameLoop(options, state, pour, w, image);

  // --- Tear-down, in every case; SDL ignores null handles.
  image = SourceImage{};
  SDL_DestroyRenderer(w.renderer);
  SDL_DestroyWindow(w.window);
  SDL_Quit();
  return startedUp ? 0 : 1;
}
