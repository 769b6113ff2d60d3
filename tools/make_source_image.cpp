// Draws the demo picture, a sunset over the sea, and writes it as a 640 x 480
// 24-bit BMP: bold shapes and strong contrast, so that it still reads when
// about 3000 balls of a few pixels each make it up.
//   make_source_image resources/source.bmp
#include <cmath>
#include <cstdio>
#include <fstream>

#include "bmp_write.h"

namespace {

BmpPixel mix(BmpPixel a, BmpPixel b, float t) {
  auto m = [t](int u, int v) { return static_cast<std::uint8_t>(std::lround(u + (v - u) * t)); };
  return {m(a.red, b.red), m(a.green, b.green), m(a.blue, b.blue)};
}

// Height of the mountain ridge above the horizon at column x.
float ridge(int x) {
  const float peaks[][3] = {{170, 150, 1.0f}, {330, 60, 0.8f}, {470, 130, 1.2f}};  // centre, height, slope
  float best = 0;
  for (const auto& p : peaks) best = std::fmax(best, p[1] - std::fabs(x - p[0]) * p[2]);
  return best;
}

BmpPixel sunset(int x, int y) {
  constexpr int horizon = 300;
  const BmpPixel skyTop{40, 20, 110}, skyLow{250, 120, 40}, sun{255, 225, 60};
  const BmpPixel mountain{60, 20, 60}, sea{10, 40, 110}, glitter{255, 200, 60};
  const float sunDist = std::hypot(static_cast<float>(x - 320), static_cast<float>(y - 200));
  if (y < horizon) {
    if (y > horizon - ridge(x)) return mountain;
    if (sunDist < 90) return sun;
    return mix(skyTop, skyLow, static_cast<float>(y) / horizon);
  }
  // The sun's reflection: broad bands that narrow towards the shore.
  const int band = (y - horizon) / 18;
  const int halfWidth = 90 - band * 8;
  if (band % 2 == 0 && std::abs(x - 320) < halfWidth) return glitter;
  return sea;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
    return 2;
  }
  const auto bytes = writeBmp(BmpLayout{}, sunset);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
