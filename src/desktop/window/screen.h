// Full screen on any X set-up. The window manager is asked first; where
// there is none (plain Xvfb, a kiosk) or it does not comply, the window is
// made borderless and the size of the display instead, and where even that
// does not take, it stays as it was with a note saying why. Whichever way it
// went, the window's real size is checked afterwards and SDL's idea of it
// kept equal, so that the renderer scales the whole frame to what is shown.
#pragma once

#include <SDL.h>

#include <string>

class ScreenMode {
 public:
  // Full screen on, or off again. Returns a note for the window when full
  // screen could not be had, empty otherwise.
  std::string toggle(SDL_Window* window);

 private:
  enum class Mode { windowed, managed, borderless };
  std::string enter(SDL_Window* window);
  void leave(SDL_Window* window);

  Mode mode_ = Mode::windowed;
  SDL_Rect windowed_{};  // where the window was, and its size, before full screen
};

// Where the window really is on the screen and its size: asked of the X
// server where there is one, since SDL's own figures follow what it asked
// for, not what happened. Elsewhere SDL's figures. False if neither is known.
bool shownGeometry(SDL_Window* window, SDL_Rect& rect);
