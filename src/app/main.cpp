// pourtrait: pours 3000 balls into a circular container so that, once they
// have settled, they show a picture.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "frame.h"
#include "particles.h"
#include "prerun.h"
#include "random.h"
#include "source_image.h"

namespace {

void printSdlFailure(const char* what) { std::printf("%s%s\n", what, SDL_GetError()); }

}  // namespace

int main(int, char**) {
  // Every line appears as it happens, also when stdout is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // --- Start-up: a failure is reported and skips the frame loop; the rest goes on.
  bool running = true;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    printSdlFailure("error initializing SDL: ");
    running = false;
  }
  SDL_Window* window = SDL_CreateWindow(windowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, windowWidth,
                                        windowHeight, SDL_WINDOW_SHOWN);
  if (window == nullptr) {
    printSdlFailure("Window creation error! : ");
    running = false;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
  if (renderer == nullptr) {
    printSdlFailure("Renderer creation error! : ");
    running = false;
  }

  std::string imageError;
  SourceImage image = loadSourceImage(sourceImagePath(), imageError);
  if (!imageError.empty()) {
    std::printf("%s\n", imageError.c_str());
    running = false;
  }

  const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
  seedRandom(seed);
  resetParticles();
  settleAndColor(image, seed);
  activeCount = startCount;
  std::int32_t frameIndex = 0;
  const bool startedUp = running;

  // --- Frame loop: a quit event ends it after the frame in which it is seen.
  while (running) {
    const Uint32 start = SDL_GetTicks();
    runTick();
    ++frameIndex;
    drawFrame(renderer);
    SDL_Event event;
    while (SDL_PollEvent(&event))
      if (event.type == SDL_QUIT) running = false;
    const int elapsed = static_cast<int>(SDL_GetTicks() - start);
    if (const int delay = frameDelay(elapsed); delay > 0) SDL_Delay(static_cast<Uint32>(delay));
    if (frameIndex % reportEvery == 0) std::fputs(frameReport(elapsed, activeCount).c_str(), stdout);
  }

  // --- Tear-down, in every case; SDL ignores null handles.
  image = SourceImage{};
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return startedUp ? 0 : 1;
}
