// What start-up costs, side by side in one run: decoding and fitting a
// 24-megapixel JPEG against the pre-run it comes before. The picture must stay
// well below the pre-run.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "decode.h"
#include "particles.h"
#include "picture.h"
#include "prerun.h"
#include "random.h"
#include "substep.h"

namespace {

// A 6000 x 4000 photo-like JPEG (smooth shading with fine texture), written once.
const std::filesystem::path& bigJpeg() {
  static const std::filesystem::path path = [] {
    const auto p = std::filesystem::temp_directory_path() / ("pourtrait-bench-" + std::to_string(getpid()) + ".jpg");
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 6000, 4000, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < s->h; ++y) {
      auto* row = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch;
      for (int x = 0; x < s->w; ++x) {
        const int texture = ((x * 7919 + y * 104729) >> 3) & 31;
        row[4 * x] = static_cast<std::uint8_t>(x * 200 / s->w + texture);
        row[4 * x + 1] = static_cast<std::uint8_t>(y * 200 / s->h + texture);
        row[4 * x + 2] = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
        row[4 * x + 3] = 255;
      }
    }
    IMG_SaveJPG(s, p.c_str(), 90);
    SDL_FreeSurface(s);
    std::atexit([] { std::filesystem::remove(bigJpeg()); });
    return p;
  }();
  return path;
}

void decodeAndFit24MpJpeg(benchmark::State& state) {
  const auto& path = bigJpeg();
  for (auto _ : state) {
    std::string error;
    const SourceImage image = loadPicture(path, decodeAnyPicture, 640, 480, error);
    if (!error.empty()) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

void preRun(benchmark::State& state) {
  for (auto _ : state) {
    activeCount = totalCount;
    seedRandom(1767070000u);
    resetParticles();
    pourAndSettle(nullptr);
    benchmark::DoNotOptimize(particles[0].x);
  }
}

}  // namespace

BENCHMARK(decodeAndFit24MpJpeg)->Name("startup/picture_24MP_jpeg_decode_and_fit")->Unit(benchmark::kMillisecond);
BENCHMARK(preRun)->Name("startup/prerun")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
