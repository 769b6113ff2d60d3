#include "screen.h"

#include <SDL_syswm.h>

#include <cstdio>

#ifdef POURTRAIT_X11
#include <X11/Xlib.h>
#endif

namespace {

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
bool sameSize(const SDL_Rect& a, const SDL_Rect& b) { return a.w == b.w && a.h == b.h; }

// How long a window manager is given to carry out a request.
constexpr Uint32 settleMs = 500;

// The window's real geometry once `done` says so, waiting up to settleMs for
// the window manager (or the X server) to get there; the last seen otherwise.
template <class Done>
SDL_Rect settle(SDL_Window* window, Done done) {
  SDL_Rect now{};
  const Uint32 start = SDL_GetTicks();
  for (;;) {
    SDL_PumpEvents();  // the window's events stay queued for the frame loop
    if (!shownGeometry(window, now) || done(now) || SDL_GetTicks() - start >= settleMs) return now;
    SDL_Delay(10);
  }
}

// SDL's idea of the window's size made the real one. After a full-screen
// request nobody carried out, SDL believes the window is the display's size
// and its renderer scales to that: the frame would be cropped.
void agreeOnSize(SDL_Window* window) {
  SDL_Rect real{};
  if (!shownGeometry(window, real)) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // (SDL passes the request on even where it believes the size is that already.)
  if (w != real.w || h != real.h) SDL_SetWindowSize(window, real.w, real.h);
}

}  // namespace

bool shownGeometry(SDL_Window* window, SDL_Rect& rect) {
#ifdef POURTRAIT_X11
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
    Display* display = info.info.x11.display;
    const ::Window xWindow = info.info.x11.window;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, xWindow, &a) == 0) return false;
    ::Window child = 0;
    int x = 0, y = 0;
    if (XTranslateCoordinates(display, xWindow, a.root, 0, 0, &x, &y, &child) == 0) return false;
    rect = {x, y, a.width, a.height};
    return true;
  }
#endif
  if (window == nullptr) return false;
  SDL_GetWindowPosition(window, &rect.x, &rect.y);
  SDL_GetWindowSize(window, &rect.w, &rect.h);
  return true;
}

std::string ScreenMode::toggle(SDL_Window* window) {
  if (window == nullptr) return "";
  if (mode_ == Mode::windowed) return enter(window);
  leave(window);
  return "";
}

std::string ScreenMode::enter(SDL_Window* window) {
  SDL_Rect display{};
  if (!shownGeometry(window, windowed_) || SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &display) != 0)
    return "full screen is not available: " + std::string(SDL_GetError());
  // The window manager's full screen, if there is a window manager to do it.
  if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0 &&
      sameRect(settle(window, [&](const SDL_Rect& r) { return sameRect(r, display); }), display)) {
    mode_ = Mode::managed;
    return "";
  }
  SDL_SetWindowFullscreen(window, 0);
  // None: a window without borders over the whole display.
  SDL_SetWindowBordered(window, SDL_FALSE);
  SDL_SetWindowPosition(window, display.x, display.y);
  SDL_SetWindowSize(window, display.w, display.h);
  const auto filled = [&](const SDL_Rect& r) { return sameRect(r, display); };
  SDL_Rect got = settle(window, filled);
  if (sameSize(got, display) && !sameRect(got, display)) {
    // The size was taken and the place lost on the way (a late answer to the
    // request before): once more.
    SDL_SetWindowPosition(window, display.x, display.y);
    got = settle(window, filled);
  }
  if (sameRect(got, display)) {
    SDL_RaiseWindow(window);
    agreeOnSize(window);
    mode_ = Mode::borderless;
    return "";
  }
  // Not that either: the window as it was, and why.
  SDL_SetWindowBordered(window, SDL_TRUE);
  SDL_SetWindowSize(window, windowed_.w, windowed_.h);
  SDL_SetWindowPosition(window, windowed_.x, windowed_.y);
  settle(window, [&](const SDL_Rect& r) { return sameSize(r, windowed_); });
  agreeOnSize(window);
  char note[160];
  std::snprintf(note, sizeof note, "no full screen here: the window manager keeps the window at %d \u00d7 %d",
                got.w, got.h);
  return note;
}

void ScreenMode::leave(SDL_Window* window) {
  const auto back = [&](const SDL_Rect& r) { return sameSize(r, windowed_); };
  SDL_Rect now{};
  if (mode_ == Mode::managed) {
    // The window manager puts it back where it was.
    SDL_SetWindowFullscreen(window, 0);
    now = settle(window, back);
  } else {
    SDL_SetWindowBordered(window, SDL_TRUE);
  }
  mode_ = Mode::windowed;
  if (!back(now)) {
    SDL_SetWindowSize(window, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window, windowed_.x, windowed_.y);
    settle(window, back);
  }
  agreeOnSize(window);
}
