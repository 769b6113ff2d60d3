// Keys and events: each key sets state in RunState, and the frame loop reads
// it. The key handling never reaches into the simulation itself.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

enum class Action {
  togglePause,
  pourAgain,
  pourAnew,
  nextPicture,
  zoomIn,
  zoomOut,
  moveLeft,
  moveRight,
  moveUp,
  moveDown,
  automaticFraming,
  saveFrame,
  toggleFullscreen,
  quit
};

struct KeyBinding {
  SDL_Keycode key;
  const char* name;
  Action action;
  const char* what;
};

// The one table from key to action; --help prints it too.
inline constexpr KeyBinding keyBindings[] = {
    {SDLK_SPACE, "Space", Action::togglePause, "pause or resume the pour"},
    {SDLK_r, "R", Action::pourAgain, "pour again from the start, same seed"},
    {SDLK_n, "N", Action::pourAnew, "pour anew with a new seed"},
    {SDLK_TAB, "Tab", Action::nextPicture, "the next picture given, coloured on the same pre-run"},
    {SDLK_PLUS, "+", Action::zoomIn, "zoom the picture in (as does the mouse wheel)"},
    {SDLK_EQUALS, "=", Action::zoomIn, "zoom the picture in"},
    {SDLK_KP_PLUS, "Keypad +", Action::zoomIn, "zoom the picture in"},
    {SDLK_MINUS, "-", Action::zoomOut, "zoom the picture out"},
    {SDLK_KP_MINUS, "Keypad -", Action::zoomOut, "zoom the picture out"},
    {SDLK_LEFT, "Left", Action::moveLeft, "move the picture left by a twentieth of the pile's radius"},
    {SDLK_RIGHT, "Right", Action::moveRight, "move the picture right"},
    {SDLK_UP, "Up", Action::moveUp, "move the picture up"},
    {SDLK_DOWN, "Down", Action::moveDown, "move the picture down"},
    {SDLK_0, "0", Action::automaticFraming, "back to the automatic framing"},
    {SDLK_KP_0, "Keypad 0", Action::automaticFraming, "back to the automatic framing"},
    {SDLK_s, "S", Action::saveFrame, "save the frame as pourtrait-[PHOTO-]SEED-FRAME.png, never over a file"},
    {SDLK_F11, "F11", Action::toggleFullscreen, "full screen on or off"},
    {SDLK_f, "F", Action::toggleFullscreen, "full screen on or off"},
    {SDLK_ESCAPE, "Escape", Action::quit, "quit"},
    {SDLK_q, "Q", Action::quit, "quit"},
};

// "  Space    pause or resume the pour\n..." for --help, with the mouse's part.
std::string keyTableText();

// What the window's events have asked for. `running` and `paused` are state;
// the rest are one-shot requests that the loop carries out and clears.
struct RunState {
  bool running = true;
  bool paused = false;
  bool pourAgain = false;
  bool pourAnew = false;
  bool saveFrame = false;
  bool toggleFullscreen = false;
  bool nextPicture = false;
  std::vector<std::string> dropped;  // files dropped on the window this frame, in order
  // Framing the picture anew on the same pre-run: a click's frame point,
  // zoom steps (in, positive), moves in twentieths of the pile's radius.
  std::optional<SDL_Point> clicked;
  int zoomSteps = 0;
  int moveX = 0, moveY = 0;
  bool automaticFraming = false;
  bool reframes() const { return clicked || zoomSteps != 0 || moveX != 0 || moveY != 0 || automaticFraming; }
};

// One event: a quit event, a file dropped on the window, a left click or a
// turn of the wheel over the frame, or a bound key (not its auto-repeat).
void handleEvent(const SDL_Event& event, RunState& state);

// Drains SDL's event queue through handleEvent.
void drainEvents(RunState& state);
