#include "turn.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double pi = 3.141592653589793238462643383279502884;

// Sine and cosine by their series: only additions, multiplications and
// divisions, each rounded as IEEE double arithmetic rounds it, so that every
// build (and WebAssembly) gets the same bits, as a libm's sin need not.
// Twenty terms are more than a double holds for angles up to a quarter turn.
void sineAndCosine(double angle, double& sine, double& cosine) {
  const double square = angle * angle;
  double sineTerm = angle, cosineTerm = 1;
  sine = 0, cosine = 0;
  for (int k = 0; k < 20; ++k) {
    sine += sineTerm;
    cosine += cosineTerm;
    sineTerm = -sineTerm * square / ((2 * k + 2) * (2 * k + 3));
    cosineTerm = -cosineTerm * square / ((2 * k + 1) * (2 * k + 2));
  }
}

std::int32_t fixed16(double v) { return static_cast<std::int32_t>(std::floor(v * 65536 + 0.5)); }

}  // namespace

Turn turnOf(int degrees) {
  degrees = std::clamp(degrees, -mostTurnDegrees, mostTurnDegrees);
  double sine = 0, cosine = 1;
  sineAndCosine(degrees * (pi / 180), sine, cosine);
  return {degrees, fixed16(cosine), fixed16(sine)};
}

void turnedSize(int degrees, std::int32_t width, std::int32_t height, std::int32_t& outWidth, std::int32_t& outHeight) {
  const Turn t = turnOf(degrees);
  const std::int64_t c = std::abs(t.cosine), s = std::abs(t.sine), w = width, h = height;
  outWidth = static_cast<std::int32_t>((w * c + h * s + 65535) >> 16);
  outHeight = static_cast<std::int32_t>((h * c + w * s + 65535) >> 16);
}

void turnGrey(const std::uint8_t* grey, std::int32_t width, std::int32_t height, int degrees, std::uint8_t* out,
              std::int32_t outWidth, std::int32_t outHeight) {
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return;
  const Turn t = turnOf(degrees);
  const std::int64_t c = t.cosine, s = t.sine;
  // Sample coordinates in 1/131072ths of a pixel from the top-left pixel's
  // centre: u = (width - 1) / 2 + (c qx + s qy) / 2, qx = 2x + 1 - outWidth
  // (in half pixels from the copy's centre), and v alike.
  const std::int64_t u0 = static_cast<std::int64_t>(width - 1) * 65536;
  const std::int64_t v0 = static_cast<std::int64_t>(height - 1) * 65536;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    x = std::clamp<std::int64_t>(x, 0, width - 1);
    y = std::clamp<std::int64_t>(y, 0, height - 1);
    return static_cast<std::int32_t>(grey[y * width + x]);
  };
  for (std::int32_t y = 0; y < outHeight; ++y) {
    const std::int64_t qy = 2 * static_cast<std::int64_t>(y) + 1 - outHeight;
    std::uint8_t* row = out + static_cast<std::int64_t>(y) * outWidth;
    for (std::int32_t x = 0; x < outWidth; ++x) {
      const std::int64_t qx = 2 * static_cast<std::int64_t>(x) + 1 - outWidth;
      const std::int64_t u = u0 + c * qx + s * qy, v = v0 - s * qx + c * qy;
      const std::int64_t ix = u >> 17, iy = v >> 17;  // floor: the shift is arithmetic
      const std::int32_t fx = static_cast<std::int32_t>((u & 0x1ffff) >> 9),
                         fy = static_cast<std::int32_t>((v & 0x1ffff) >> 9);
      const std::int32_t top = at(ix, iy) * (256 - fx) + at(ix + 1, iy) * fx;
      const std::int32_t bottom = at(ix, iy + 1) * (256 - fx) + at(ix + 1, iy + 1) * fx;
      row[x] = static_cast<std::uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
    }
  }
}

TurnedPoint turnedBack(int degrees, std::int32_t width, std::int32_t height, std::int32_t outWidth,
                       std::int32_t outHeight, double x, double y) {
  const Turn t = turnOf(degrees);
  const double c = t.cosine / 65536.0, s = t.sine / 65536.0;
  const double qx = x - outWidth / 2.0, qy = y - outHeight / 2.0;
  return {width / 2.0 + (c * qx + s * qy), height / 2.0 + (-s * qx + c * qy)};
}

void halveGrey(const std::uint8_t* grey, std::int32_t width, std::int32_t height, std::uint8_t* out) {
  const std::int32_t w = width / 2, h = height / 2;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* top = grey + static_cast<std::int64_t>(2 * y) * width;
    const std::uint8_t* bottom = top + width;
    std::uint8_t* row = out + static_cast<std::int64_t>(y) * w;
    for (std::int32_t x = 0; x < w; ++x)
      row[x] = static_cast<std::uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
  }
}
