// Drawing a frame at each scale, side by side in one run: filling the pixel
// buffer straight from the balls' squares (what the program does), against
// SDL's software renderer drawing the same squares in one batch of triangles
// and one rectangle at a time (what it did). Then what the window adds:
// uploading the buffer into a streaming texture. Compare figures from one run
// only: the machines are shared.
//
//   draw/<way>/<K>   one frame of a full pile at scale K (3000 K^2 balls)
//
// The pile is the balls of a pour (their sizes and colours) packed in rows
// inside the container: a settled pile has the same squares to fill.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>

#include "capture.h"
#include "frame.h"
#include "frame_pixels.h"
#include "particles.h"
#include "prerun.h"
#include "random.h"

namespace {

void packedPile(int scale) {
  if (world.scale != scale) configureScale(scale);
  activeCount = totalCount;
  seedRandom(1767070000u);
  resetParticles();
  // Rows of balls 8.2 px apart from the bottom of the container up.
  const float r = world.containerRadius, cx = world.centerX, cy = world.centerY;
  std::int32_t i = 0;
  for (float y = cy + r - 6; y > cy - r && i < totalCount; y -= 7.1f) {
    const float half = std::sqrt(std::max(0.0f, r * r - (y - cy) * (y - cy))) - 6;
    for (float x = cx - half; x < cx + half && i < totalCount; x += 8.2f, ++i) {
      Particle& p = particles[i];
      p.x = p.prevX = x;
      p.y = p.prevY = y;
      p.red = static_cast<std::uint8_t>(i * 37), p.green = static_cast<std::uint8_t>(i * 11),
      p.blue = static_cast<std::uint8_t>(i);
    }
  }
}

void fillBuffer(benchmark::State& state) {
  packedPile(static_cast<int>(state.range(0)));
  FramePixels frame(windowWidth, windowHeight);
  for (auto _ : state) {
    fillFrame(frame);
    benchmark::DoNotOptimize(frame.pixels.data());
  }
  state.counters["balls"] = totalCount;
}

template <void (*Draw)(SDL_Renderer*)>
void softwareRenderer(benchmark::State& state) {
  packedPile(static_cast<int>(state.range(0)));
  FrameSurface target(windowWidth, windowHeight);
  for (auto _ : state) {
    SDL_SetRenderDrawColor(target.renderer, 25, 25, 25, 255);
    SDL_RenderClear(target.renderer);
    Draw(target.renderer);
    SDL_RenderFlush(target.renderer);
    benchmark::DoNotOptimize(target.surface->pixels);
  }
  state.counters["balls"] = totalCount;
}

// Filling and uploading into a streaming texture of the software renderer
// (a window's accelerated renderer takes the same upload through the driver).
void fillAndUpload(benchmark::State& state) {
  packedPile(static_cast<int>(state.range(0)));
  FramePixels frame(windowWidth, windowHeight);
  FrameSurface target(windowWidth, windowHeight);
  SDL_Texture* texture = SDL_CreateTexture(target.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                           windowWidth, windowHeight);
  for (auto _ : state) {
    fillFrame(frame);
    SDL_UpdateTexture(texture, nullptr, frame.pixels.data(), 4 * frame.width);
    SDL_RenderCopy(target.renderer, texture, nullptr, nullptr);
    SDL_RenderFlush(target.renderer);
  }
  SDL_DestroyTexture(texture);
  state.counters["balls"] = totalCount;
}

void scales(benchmark::internal::Benchmark* b) { b->DenseRange(1, maxWorldScale)->Unit(benchmark::kMillisecond); }

BENCHMARK(fillBuffer)->Name("draw/buffer")->Apply(scales);
BENCHMARK(softwareRenderer<drawBalls>)->Name("draw/sdl-one-batch")->Apply(scales);
BENCHMARK(softwareRenderer<drawBallsOneByOne>)->Name("draw/sdl-rect-by-rect")->Apply(scales);
BENCHMARK(fillAndUpload)->Name("draw/buffer-and-upload")->Apply(scales);

}  // namespace

BENCHMARK_MAIN();
