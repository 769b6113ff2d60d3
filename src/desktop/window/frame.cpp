/*
 * Paints one frame through whatever renderer it is given: a cleared background, the container's
 * outline as points, then the active balls on top. Both ways of drawing balls take their squares
 * from ballRect, so they cover the same pixels. Outline points and batch buffers persist between
 * calls and are rebuilt only when world.scale or particleCapacity differs from the value they were
 * made for.
 */
#include "frame.h"

#include <cmath>
#include <vector>

#include "frame_pixels.h"

namespace {

void drawContainerOutline(SDL_Renderer* renderer) {
  static int pointsScale = 0;
  static std::vector<SDL_Point> points;
  if (pointsScale != world.scale) {
    points.clear();
    for (const OutlinePoint& p : containerOutlinePoints()) points.push_back({p.x, p.y});
    pointsScale = world.scale;
  }
  SDL_RenderDrawPoints(renderer, points.data(), static_cast<int>(points.size()));
}

// Vertex, colour and index buffers for every ball of the pool, made once.
struct BallBatch {
  std::vector<float> xy;          // four corners per ball
  std::vector<SDL_Color> colors;  // the ball's colour at each corner
  std::vector<int> indices;       // two triangles per ball
  std::int32_t capacity = 0;

  // The indices depend only on a ball's number, so they are filled here once and never per frame.
  // Ball 2 owns vertices 8 to 11 and gets the triangles 8, 9, 10 and 8, 10, 11.
  void size() {
    capacity = particleCapacity;
    xy.assign(8 * static_cast<std::size_t>(capacity), 0.0f);
    colors.assign(4 * static_cast<std::size_t>(capacity), SDL_Color{});
    indices.resize(6 * static_cast<std::size_t>(capacity));
    for (std::int32_t i = 0; i < capacity; ++i) {
      const int v = 4 * i;
      const int quad[6] = {v, v + 1, v + 2, v, v + 2, v + 3};
      std::copy(quad, quad + 6, indices.begin() + 6 * static_cast<std::ptrdiff_t>(i));
    }
  }
};

}  // namespace

SDL_Rect ballRect(const Particle& p) {
  const Square s = ballSquare(p);
  return {s.x, s.y, s.side, s.side};
}

// Work of 20 ms leaves 13 ms to sleep; 33 ms or more gives 0, never a negative delay.
int frameDelay(int elapsedMs) { return elapsedMs < frameBudgetMs ? frameBudgetMs - elapsedMs : 0; }

// The added 1 keeps a frame of 0 ms from dividing by zero: it reports 1000, and 33 ms reports 29.
std::string frameReport(int elapsedMs, std::int32_t count) {
  return "FPS: " + std::to_string(1000 / (elapsedMs + 1)) + "\n NUM:" + std::to_string(count) + "\n";
}

void drawBallsOneByOne(SDL_Renderer* renderer) {
  for (std::int32_t i = 0; i < activeCount; ++i) {
    const Particle& p = particles[i];
    SDL_SetRenderDrawColor(renderer, p.red, p.green, p.blue, 255);
    const SDL_Rect rect = ballRect(p);
    SDL_RenderFillRect(renderer, &rect);
  }
}

void drawBalls(SDL_Renderer* renderer) {
  static BallBatch batch;
  if (batch.capacity != particleCapacity) batch.size();
  const std::int32_t n = activeCount;
  if (n <= 0) return;
  for (std::int32_t i = 0; i < n; ++i) {
    const Particle& p = particles[i];
    const SDL_Rect r = ballRect(p);
    const auto x0 = static_cast<float>(r.x), y0 = static_cast<float>(r.y);
    const auto x1 = static_cast<float>(r.x + r.w), y1 = static_cast<float>(r.y + r.h);
    float* v = batch.xy.data() + 8 * static_cast<std::size_t>(i);
    // Corners run top left, top right, bottom right, bottom left, the order the indices expect.
    v[0] = x0, v[1] = y0, v[2] = x1, v[3] = y0, v[4] = x1, v[5] = y1, v[6] = x0, v[7] = y1;
    const SDL_Color c{p.red, p.green, p.blue, 255};
    SDL_Color* corner = batch.colors.data() + 4 * static_cast<std::size_t>(i);
    corner[0] = corner[1] = corner[2] = corner[3] = c;
  }
  // Only the first 4n vertices and 6n indices are passed, as entries past them may be left from a
  // larger count.
  SDL_RenderGeometryRaw(renderer, nullptr, batch.xy.data(), 2 * sizeof(float), batch.colors.data(), sizeof(SDL_Color),
                        nullptr, 0, 4 * n, batch.indices.data(), 6 * n, sizeof(int));
}

void drawFrame(SDL_Renderer* renderer) {
  SDL_SetRenderDrawColor(renderer, 25, 25, 25, 255);
  SDL_RenderClear(renderer);
  SDL_SetRenderDrawColor(renderer, 200, 200, 200, 255);
  drawContainerOutline(renderer);
  drawBalls(renderer);
}
