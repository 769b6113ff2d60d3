#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "capture.h"
#include "frame_pixels.h"
#include "frame.h"
#include "keys.h"
#include "lookahead.h"
#include "particles.h"
#include "pour.h"
#include "prerun.h"
#include "run.h"
#include "screen.h"
#include "shown_name.h"
#include "startup.h"
#include "text.h"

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

// The frame's size, or the largest 4:3 size that fits the screen's usable area
// if the frame is larger: the window shows the whole frame, scaled down.
SDL_Point windowSizeOnScreen() {
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || (usable.w >= windowWidth && usable.h >= windowHeight))
    return {windowWidth, windowHeight};
  const double fit =
      std::min(static_cast<double>(usable.w) / windowWidth, static_cast<double>(usable.h) / windowHeight);
  return {std::max(1, static_cast<int>(windowWidth * fit)), std::max(1, static_cast<int>(windowHeight * fit))};
}

// The "accelerated" renderer may be a software rasteriser (Mesa's llvmpipe,
// say, under Xvfb or in a virtual machine). Scaling a large frame through it
// costs more than the whole frame budget (about 40 ms for a 2560 x 1920 frame
// on two cores, against 14 ms for SDL's own software renderer writing to the
// window's shared-memory image), so above scale 1 it gives way to that one.
bool rendersInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || (info.flags & SDL_RENDERER_SOFTWARE) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (getString == nullptr || SDL_GL_GetCurrentContext() == nullptr) return false;
  const unsigned char* name = getString(0x1F01);  // GL_RENDERER
  if (name == nullptr) return false;
  const std::string text(reinterpret_cast<const char*>(name));
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (text.find(soft) != std::string::npos) return true;
  return false;
}

SDL_Renderer* fasterRendererFor(SDL_Window* window, SDL_Renderer* renderer) {
  if (renderer == nullptr || !rendersInSoftware(renderer)) return renderer;
  SDL_DestroyRenderer(renderer);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");  // the window's own image, not another GL texture
  if (SDL_Renderer* software = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE)) return software;
  SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);  // slower, but a window all the same
  return SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
}

struct Window {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;  // the frame's pixels, uploaded whole each frame
  FramePixels frame;               // what is shown, and what S and --record write
  bool recording = false;
  bool recordingFailed = false;  // ends the run with status 1
  int recorded = 0;              // frames written by --record
  WindowText* text = nullptr;
  Note note;
  ScreenMode screen;
  // Above scale 1 the frames up to the sharpest one are played back from the
  // pre-run's record instead of being simulated again, and the ones after it
  // come from a thread that simulates ahead; the pool is that thread's.
  bool playback = false;
  PreRunRecord record;
  Lookahead lookahead{300};
  std::vector<std::int16_t> corners;  // of the frame shown, after the sharpest
  // Pictures after the first: asked of the server, taken in the order asked.
  PictureServer* server = nullptr;
  std::optional<std::filesystem::path> pictureName;  // the one shown, if the user gave it
  std::size_t pictureIndex = 0;                      // of the one shown among those given
  std::deque<std::filesystem::path> asked;
  CoveredRegion region;  // of the record's final state, for framing anew
};

void showNote(Window& w, std::string text) { w.note = {std::move(text), SDL_GetTicks(), {}}; }

// "about 12 s left", once enough is done for an estimate to mean something.
std::string timeLeft(double share, double secondsSoFar) {
  if (share < 0.05 || secondsSoFar < 0.5) return "";
  const double left = secondsSoFar * (1 - share) / share;
  char text[40];
  if (left < 1.0) return "less than a second left";
  std::snprintf(text, sizeof text, "about %.0f s left", left);
  return text;
}

// The progress of a preparation: a bar across the middle of the frame, the
// percentage and an estimate of the time left.
void drawProgress(Window& w, double share, double secondsSoFar) {
  SDL_Renderer* renderer = w.renderer;
  SDL_SetRenderDrawColor(renderer, 25, 25, 25, 255);
  SDL_RenderClear(renderer);
  const int width = windowWidth / 2, height = std::max(4, windowHeight / 60);
  const SDL_Rect frame{(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
  const SDL_Rect done{frame.x, frame.y, static_cast<int>(width * share), height};
  SDL_SetRenderDrawColor(renderer, 90, 90, 90, 255);
  SDL_RenderDrawRect(renderer, &frame);
  SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
  SDL_RenderFillRect(renderer, &done);
  if (w.text != nullptr) {
    const int line = windowHeight / 16;
    w.text->draw(renderer, "preparing the pour: " + std::to_string(static_cast<int>(share * 100)) + "%",
                 windowWidth / 2, frame.y - line);
    w.text->draw(renderer, timeLeft(share, secondsSoFar), windowWidth / 2, frame.y + height + line);
  }
  SDL_RenderPresent(renderer);
}

// Prepares a pour with its pre-run on a worker thread, while this thread
// shows the progress and answers events; the worker alone touches the pool
// meanwhile. A quit stops the pre-run at the next tick. Returns false then.
bool prepareInWindow(const PourPicture& picture, std::uint32_t seed, Window& w, RunState& state) {
  PreRunControl control;
  control.record = &w.record;  // played back above scale 1, coloured again for a new picture at any
  bool prepared = false;
  const Uint32 start = SDL_GetTicks();
  std::thread worker([&] { prepared = preparePour(picture, seed, stdout, &control); });
  // Redrawn 20 times a second: often enough for the bar, and seldom enough
  // that drawing text takes no time from the pre-run's threads.
  for (Uint32 drawn = 0; state.running;) {
    const double share = preparedShare(control);
    if (share >= 1.0) break;
    const Uint32 now = SDL_GetTicks();
    if (drawn == 0 || now - drawn >= 50) {
      drawProgress(w, share, (now - start) / 1000.0);
      drawn = now;
    }
    drainEvents(state);
    SDL_Delay(10);
  }
  control.cancel = !state.running;
  worker.join();
  if (prepared) drawProgress(w, 1.0, (SDL_GetTicks() - start) / 1000.0);
  if (prepared) w.region = coveredRegionOf(w.record.finalState);
  if (prepared && w.playback) w.lookahead.start(w.record);
  // Keys pressed meanwhile ask for nothing; only a quit counts.
  const bool running = state.running;
  state = RunState{};
  state.running = running;
  if (prepared && control.regionTooSmall) {
    std::fprintf(stderr, "%s\n", regionTooSmallNote);
    showNote(w, regionTooSmallNote);
  }
  return prepared;
}

// The note over the frame, if it has not faded yet.
void drawNote(Window& w) {
  const Uint8 alpha = noteAlpha(w.note, SDL_GetTicks());
  if (alpha == 0 || w.text == nullptr) return;
  // Fitted once, on a box a little narrower than the frame: a long note is
  // shortened in its paths' middles and wrapped, never cut at the edges.
  if (w.note.lines.empty()) w.note.lines = w.text->fit(w.note.text, windowWidth - windowWidth / 20);
  w.text->draw(w.renderer, w.note.lines, windowWidth / 2, windowHeight - windowHeight / 12, alpha);
}

void recordFrame(Window& w, const std::filesystem::path& dir, std::int32_t shown, bool square) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06d.png", static_cast<int>(shown));
  std::string error;
  if (saveFrame(square ? squareOf(w.frame) : w.frame, dir / name, error)) {
    ++w.recorded;
  } else {
    std::fprintf(stderr, "%s; recording stopped, the frames before it are kept\n", error.c_str());
    showNote(w, "recording stopped: " + error);
    w.recording = false;
    w.recordingFailed = true;
  }
}

// The frame of the pour as it stands, into the pixel buffer and onto the
// screen, with the note over it (in the window only).
void showFrame(Window& w, const Pour& pour) {
  if (!w.playback)
    fillFrame(w.frame);
  else if (pour.frame <= sharpestFrame)
    fillFrame(w.frame, w.record, preRunTickOf(pour.frame));
  else
    fillFrame(w.frame, w.record, w.corners.data(), static_cast<std::int32_t>(w.corners.size() / 2));
  SDL_UpdateTexture(w.texture, nullptr, w.frame.pixels.data(), 4 * w.frame.width);
  SDL_SetRenderDrawColor(w.renderer, 25, 25, 25, 255);
  SDL_RenderClear(w.renderer);
  SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
  drawNote(w);
  SDL_RenderPresent(w.renderer);
}

// A picture to be coloured on the same pre-run, asked of the server; the
// pour goes on meanwhile.
void askFor(Window& w, const Options& options, const std::filesystem::path& name) {
  if (w.server == nullptr || !w.server->running() || !w.server->ask(name, searchesForFaces(options))) {
    const std::string error = "cannot use picture " + shownName(name) + ": no picture server is running";
    std::fprintf(stderr, "%s\n", error.c_str());
    showNote(w, error);
    return;
  }
  w.asked.push_back(name);
  showNote(w, "loading " + shownName(name.filename()));
}

// The server's answer, once it has come: the new picture framed and coloured
// on the recorded pre-run, and the pour replayed from its first frame. A
// picture that cannot be used is said, and the pour goes on with the one it had.
void takeAnswer(Window& w, const Options& options, RunState& state, Pour& pour, PourPicture& picture) {
  if (w.asked.empty() || !w.server->answerReady(0)) return;
  const std::filesystem::path name = w.asked.front();
  w.asked.pop_front();
  LoadedPicture loaded = w.server->receive();
  if (!loaded.error.empty()) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
    showNote(w, loaded.error);
    return;
  }
  picture.framing = options.framing;  // a new picture is framed as the options say, until framed anew
  usePicture(picture, std::move(loaded));
  w.pictureName = name;
  SDL_SetWindowTitle(w.window, windowTitleFor(w.pictureName, pour.seed).c_str());
  if (w.playback) w.lookahead.stop();  // the pool is the main thread's while it is coloured again
  const bool tooSmall = recolorPour(picture, w.record, pour.seed);
  pour.frame = 0;
  if (w.playback) w.lookahead.start(w.record);
  state.paused = false;
  if (tooSmall) std::fprintf(stderr, "%s\n", regionTooSmallNote);
  showNote(w, tooSmall ? std::string(regionTooSmallNote) : shownName(name.filename()));
}

// A click, the wheel, + and -, the arrows and 0 frame the picture anew on
// the same pre-run. Every ball takes its new colour where it stands, so the
// frame shown changes at once, paused, held or pouring, and standard error
// says the options that pour it again.
void reframe(Window& w, const Options& options, const RunState& state, const Pour& pour, PourPicture& picture) {
  if (!state.reframes() || picture.picture.width <= 0 || picture.picture.height <= 0) return;
  const double pw = picture.picture.width, ph = picture.picture.height;
  const double coverScale = std::max(windowWidth / pw, windowHeight / ph);
  FramingOptions f = picture.framing;
  if (state.automaticFraming) {
    f = FramingOptions{};
    if (!w.pictureName) f.fit = FitMode::cover;  // the program's own picture, as it started
  }
  const Placement now = framePicture(picture.picture.width, picture.picture.height, picture.faces, w.region, f,
                                     windowWidth, windowHeight);
  // The picture point at frame point (x, y) as the focus, at the size shown.
  const auto focusOn = [&](double x, double y) {
    f.fit = FitMode::automatic;
    f.focusX = std::clamp((x + now.shiftX) / now.scale / pw, 0.0, 1.0);
    f.focusY = std::clamp((y + now.shiftY) / now.scale / ph, 0.0, 1.0);
    f.zoom = std::clamp(now.scale / coverScale, minZoom, maxZoom);
  };
  if (state.clicked) focusOn(state.clicked->x + 0.5, state.clicked->y + 0.5);
  if (state.moveX != 0 || state.moveY != 0) {
    const double radius = w.region.radius > 0 ? w.region.radius : windowHeight / 2.0;
    if (!f.focusX) focusOn(w.region.radius > 0 ? w.region.centerX : windowWidth / 2.0,
                           w.region.radius > 0 ? w.region.centerY : windowHeight / 2.0);
    const double step = radius / 20 / (coverScale * f.zoom);  // in picture pixels
    f.focusX = std::clamp(*f.focusX - state.moveX * step / pw, 0.0, 1.0);
    f.focusY = std::clamp(f.focusY.value_or(0.5) - state.moveY * step / ph, 0.0, 1.0);
  }
  if (state.zoomSteps != 0) f.zoom = std::clamp(f.zoom * std::pow(1.1, state.zoomSteps), minZoom, maxZoom);
  picture.framing = f;
  const bool tooSmall = recolorRecord(picture, w.region, w.record);
  if (!w.playback)  // the pool shown is simulated here: it takes the colours too
    for (std::int32_t i = 0; i < totalCount; ++i) {
      const Particle& c = w.record.finalState[static_cast<std::size_t>(i)];
      particles[i].red = c.red, particles[i].green = c.green, particles[i].blue = c.blue;
    }
  std::fprintf(stderr, "framed as: %s\n",
               reproducingOptions(options, pour.seed, f, pour.frame, w.pictureName).c_str());
  char note[96];
  if (f.focusX)
    std::snprintf(note, sizeof note, "focus %.3f,%.3f  zoom %.3g", *f.focusX, f.focusY.value_or(0.5), f.zoom);
  else
    std::snprintf(note, sizeof note, "%s framing  zoom %.3g", f.fit == FitMode::contain ? "contain" : "automatic",
                  f.zoom);
  showNote(w, tooSmall ? std::string(regionTooSmallNote) : std::string(note));
}

// The one-shot requests of the keys, after the frame's events.
void carryOut(RunState& state, Pour& pour, Window& w, PourPicture& picture, const Options& options) {
  if (state.saveFrame) {
    // In the current folder, under the next free name: a frame saved before is never replaced.
    const std::filesystem::path name = outputName(w.pictureName, pour.seed, pour.frame, ".png");
    std::vector<std::uint8_t> png;
    std::filesystem::path saved;
    std::string error;
    bool written = encodeFrame(options.square ? squareOf(w.frame) : w.frame, png, error);
    if (!written)
      error = "cannot write " + shownName(name) + ": " + error;
    else
      written = writeNewFile(name, png, saved, error);
    if (written) {
      std::error_code ec;
      std::filesystem::path folder = std::filesystem::current_path(ec);
      if (ec) folder = ".";
      std::fprintf(stderr, "saved %s in %s\n", shownName(saved).c_str(), shownName(folder).c_str());
      showNote(w, "saved " + shownName(saved) + " in " + shownFolder(folder));
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      showNote(w, error);
    }
  }
  if (state.toggleFullscreen)
    if (const std::string why = w.screen.toggle(w.window); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      showNote(w, why);
    }
  if (state.pourAnew) {
    w.lookahead.stop();  // the pool is the pre-run's again
    pour = {newSeed(pour.seed)};
    announceSeed(pour.seed);
    SDL_SetWindowTitle(w.window, windowTitleFor(w.pictureName, pour.seed).c_str());
    w.note = {};
    prepareInWindow(picture, pour.seed, w, state);  // clears the other requests
    return;
  }
  if (state.pourAgain) {
    pour.frame = 0;
    if (w.playback)
      w.lookahead.start(w.record);  // from the record's end again
    else
      replayPour(pour.seed);
    state.paused = false;
  }
  if (state.nextPicture && options.pictures.size() > 1) {
    w.pictureIndex = (w.pictureIndex + 1) % options.pictures.size();
    askFor(w, options, options.pictures[w.pictureIndex]);
  }
  if (!state.dropped.empty()) {
    // Several files dropped at once: the first is used.
    askFor(w, options, state.dropped.front());
    if (state.dropped.size() > 1)
      showNote(w, std::to_string(state.dropped.size()) + " files dropped: " +
                      shownName(std::filesystem::path(state.dropped.front()).filename()) + " is used");
  }
  reframe(w, options, state, pour, picture);
  state.saveFrame = state.toggleFullscreen = state.pourAnew = state.pourAgain = state.nextPicture = false;
  state.dropped.clear();
  state.clicked.reset();
  state.zoomSteps = state.moveX = state.moveY = 0;
  state.automaticFraming = false;
}

// Frames until a quit: tick (unless paused), draw, events, pacing, report.
void frameLoop(const Options& options, RunState& state, Pour& pour, Window& w, PourPicture& picture) {
  w.recording = options.record.has_value();
  std::int32_t shown = 0;
  while (state.running) {
    const Uint32 start = SDL_GetTicks();
    const bool wasPaused = state.paused;
    const std::int32_t before = pour.frame;
    advancePour(pour, state, options.hold, w.playback ? Ticks::elsewhere : Ticks::simulated);
    if (w.playback && pour.frame != before && pour.frame > sharpestFrame) w.corners = w.lookahead.take();
    if (state.paused && !wasPaused) showNote(w, "held \u2014 Space to resume");
    // The pile goes on moving after the sharpest frame; the user may want to keep it.
    if (!options.hold && pour.frame != before && pour.frame == sharpestFrame) showNote(w, "Space keeps the picture");
    ++shown;
    showFrame(w, pour);
    if (w.recording) recordFrame(w, *options.record, shown, options.square);
    const bool pausedBeforeKeys = state.paused;
    drainEvents(state);
    if (state.paused != pausedBeforeKeys) {
      if (state.paused)
        showNote(w, "paused");
      else
        w.note = {};
    }
    carryOut(state, pour, w, picture, options);
    takeAnswer(w, options, state, pour, picture);
    const int elapsed = static_cast<int>(SDL_GetTicks() - start);
    if (const int delay = frameDelay(elapsed); delay > 0) SDL_Delay(static_cast<Uint32>(delay));
    // (In playback the pool belongs to the lookahead thread: the count is the schedule's.)
    const std::int32_t count = w.playback ? countAtFrame(pour.frame) : activeCount;
    if (shown % reportEvery == 0) std::fputs(frameReport(elapsed, count).c_str(), stdout);
    if (options.frames && shown >= *options.frames) state.running = false;
  }
}

}  // namespace

int runInWindow(const Options& options, PourPicture& picture, const std::string& pictureError,
                PictureServer& server) {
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
  const SDL_Point size = windowSizeOnScreen();
  const std::uint32_t seed = chooseSeed(options);
  Window w{};
  w.window = SDL_CreateWindow(windowTitleFor(options.picture, seed).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              size.x, size.y, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (w.window == nullptr) {
    printSdlFailure("Window creation error! : ");
    state.running = false;
  }
  w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
  if (options.scale > 1) w.renderer = fasterRendererFor(w.window, w.renderer);
  if (w.renderer == nullptr) {
    printSdlFailure("Renderer creation error! : ");
    state.running = false;
  } else {
    SDL_RenderSetLogicalSize(w.renderer, windowWidth, windowHeight);  // the whole frame, letterboxed, at any size
    w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, windowWidth,
                                  windowHeight);
    if (w.texture == nullptr) {
      printSdlFailure("Renderer creation error! : ");
      state.running = false;
    }
  }
  w.frame = FramePixels(windowWidth, windowHeight);
  w.playback = options.scale > 1;
  w.server = &server;
  // The pictures Tab goes to next are decoded and searched ahead of it.
  if (options.pictures.size() > 1) server.foresee(options.pictures, 1, searchesForFaces(options));
  w.pictureName = options.picture;
  if (!pictureError.empty()) {
    std::fprintf(stderr, "%s\n", pictureError.c_str());
    state.running = false;
  }
  const bool startedUp = state.running;
  // With any argument given, a failed start-up ends here; with none, the
  // pre-run still runs first, as it always has.
  if (startedUp || !options.anyGiven) {
    WindowText text(std::max(12, windowHeight / 30));
    w.text = &text;
    if (state.running) drawProgress(w, 0, 0);
    Pour pour{seed};
    announceSeed(pour.seed);
    if (state.running)
      prepareInWindow(picture, pour.seed, w, state);
    else
      preparePour(picture, pour.seed);

    // --- Frame loop.
    if (state.running) {
      frameLoop(options, state, pour, w, picture);
      if (options.record)
        std::printf("wrote %d frame%s into %s\n", w.recorded, w.recorded == 1 ? "" : "s",
                    shownName(*options.record).c_str());
    }
  }

  // --- Tear-down, in every case; SDL ignores null handles.
  w.lookahead.stop();
  picture = PourPicture{};
  SDL_DestroyTexture(w.texture);
  SDL_DestroyRenderer(w.renderer);
  SDL_DestroyWindow(w.window);
  SDL_Quit();
  return startedUp && !w.recordingFailed ? 0 : 1;
}
