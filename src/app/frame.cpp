/*
 * Draws the shared particles as one picture and works out the pause and text that go with it.
 * drawFrame reads particles and activeCount but changes neither, so drawing does not affect the
 * pour. The outline goes down first, so balls cover it, and later balls cover earlier ones.
 */
#include "frame.h"

#include <cmath>
#include <vector>

namespace {

// Midpoint circle of radius 239 about (320, 240), eight octants per step.
std::vector<SDL_Point> containerOutlinePoints() {
  std::vector<SDL_Point> points;
  // While r stays at 239, err is t * t - 479. It first turns positive at t = 22, where it is 5; r
  // then drops to 238 and err to -472.
  int r = 239, t = 0, tx = 1, ty = 1, err = 1 - 480;
  while (r >= t) {
    for (const SDL_Point p : {SDL_Point{320 + r, 240 + t}, SDL_Point{320 + t, 240 + r}, SDL_Point{320 - r, 240 + t},
                              SDL_Point{320 - t, 240 + r}, SDL_Point{320 + r, 240 - t}, SDL_Point{320 + t, 240 - r},
                              SDL_Point{320 - r, 240 - t}, SDL_Point{320 - t, 240 - r}})
      points.push_back(p);
    if (err <= 0) {
      ++t;
      err += ty;
      ty += 2;
    }
    if (err > 0) {
      --r;
      tx += 2;
      err += tx - 480;
    }
  }
  return points;
}

void drawContainerOutline(SDL_Renderer* renderer) {
  static const std::vector<SDL_Point> points = containerOutlinePoints();
  SDL_RenderDrawPoints(renderer, points.data(), static_cast<int>(points.size()));
}

}  // namespace

SDL_Rect ballRect(const Particle& p) {
  // Side and corner are truncated separately: x = 10.4 with radius 2.6 gives left edge 7 and side
  // 5, so columns 7 to 11.
  const int side = static_cast<int>(std::trunc(p.radius + p.radius));
  return {static_cast<int>(std::trunc(p.x - p.radius)), static_cast<int>(std::trunc(p.y - p.radius)), side, side};
}

int frameDelay(int elapsedMs) { return elapsedMs < frameBudgetMs ? frameBudgetMs - elapsedMs : 0; }

std::string frameReport(int elapsedMs, std::int32_t count) {
  // The added 1 keeps a 0 ms frame from dividing by zero; 33 ms reports 29.
  return "FPS: " + std::to_string(1000 / (elapsedMs + 1)) + "\n NUM:" + std::to_string(count) + "\n";
}

void drawFrame(SDL_Renderer* renderer) {
  SDL_SetRenderDrawColor(renderer, 25, 25, 25, 255);
  SDL_RenderClear(renderer);
  SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
  drawContainerOutline(renderer);
  for (std::int32_t i = 0; i < activeCount; ++i) {
    const Particle& p = particles[i];
    SDL_SetRenderDrawColor(renderer, p.red, p.green, p.blue, 255);
    const SDL_Rect rect = ballRect(p);
    SDL_RenderFillRect(renderer, &rect);
  }
  SDL_RenderPresent(renderer);
}
