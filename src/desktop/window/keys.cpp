/*
 * Turns SDL events into changes of a RunState. drainEvents empties the queue through handleEvent,
 * which looks a pressed key up in keyBindings and lets apply record its action. Requests of one
 * drain add up: steps are summed, repeated flags merge and the last click wins.
 */
#include "keys.h"

#include <algorithm>

namespace {

void apply(Action action, RunState& state) {
  switch (action) {
    case Action::togglePause: state.paused = !state.paused; break;
    case Action::pourAgain: state.pourAgain = true; break;
    case Action::pourAnew: state.pourAnew = true; break;
    case Action::nextPicture: state.nextPicture = true; break;
    case Action::zoomIn: ++state.zoomSteps; break;
    case Action::zoomOut: --state.zoomSteps; break;
    case Action::moveLeft: --state.moveX; break;
    case Action::moveRight: ++state.moveX; break;
    case Action::moveUp: --state.moveY; break;
    case Action::moveDown: ++state.moveY; break;
    case Action::automaticFraming: state.automaticFraming = true; break;
    case Action::saveFrame: state.saveFrame = true; break;
    case Action::toggleFullscreen: state.toggleFullscreen = true; break;
    case Action::quit: state.running = false; break;
  }
}

}  // namespace

std::string keyTableText() {
  std::string text;
  for (const KeyBinding& b : keyBindings) {
    std::string name = b.name;
    // Pads to nine columns, yet leaves at least one space after a longer name.
    name.resize(std::max<std::size_t>(name.size() + 1, 9), ' ');
    text += "  " + name + b.what + "\n";
  }
  return text + "  Click    that point of the picture to the pile's centre\n  Wheel    zoom the picture in or out\n";
}

void handleEvent(const SDL_Event& event, RunState& state) {
  if (event.type == SDL_QUIT) state.running = false;
  // With the renderer's logical size set, SDL gives the pointer in frame pixels.
  if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT)
    state.clicked = SDL_Point{event.button.x, event.button.y};
  // Only the sign counts: a wheel.y of 3 is still one step, and a purely sideways turn is none.
  if (event.type == SDL_MOUSEWHEEL) state.zoomSteps += event.wheel.y > 0 ? 1 : event.wheel.y < 0 ? -1 : 0;
  if (event.type == SDL_DROPFILE && event.drop.file != nullptr) {
    // The string copies the path, so SDL's buffer, which the receiver must free, can go right
    // after.
    state.dropped.emplace_back(event.drop.file);
    SDL_free(event.drop.file);
  }
  // A held key sends repeats, which would otherwise flip pause or full screen over and over.
  if (event.type != SDL_KEYDOWN || event.key.repeat != 0) return;
  for (const KeyBinding& b : keyBindings)
    if (b.key == event.key.keysym.sym) apply(b.action, state);
}

void drainEvents(RunState& state) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handleEvent(event, state);
}
