/*
 * Paints a whole frame as 32-bit words. Each fillFrame overload reduces its source, the live pool
 * or a record, to a ball count, a function from index to square and a table of colours, and one
 * template does the drawing. The container's outline is kept between fills.
 */
#include "frame_pixels.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t pack(PixelOrder order, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  if (order == PixelOrder::xrgb) return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
  // R, G, B, A in memory, whatever the machine's byte order (by memcpy: the
  // web build's library has no std::bit_cast).
  const std::uint8_t bytes[4] = {r, g, b, 255};
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Background and outline, then the squares that `squareOf(i)` gives for
// balls 0..n-1, each clipped to the frame and filled whole.
template <typename SquareOf>
void fill(FramePixels& frame, std::int32_t n, SquareOf squareOf, const Particle* colours = particles) {
  const std::int32_t w = frame.width, h = frame.height;
  frame.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  std::fill(frame.pixels.begin(), frame.pixels.end(), pack(frame.order, 25, 25, 25));
  static std::vector<OutlinePoint> outline;
  static int outlineScale = 0;
  // The kept scale starts at 0, below the smallest real one, so the first fill works the outline
  // out; later fills reuse it until the scale changes.
  if (outlineScale != world.scale) outline = containerOutlinePoints(), outlineScale = world.scale;
  const std::uint32_t grey = pack(frame.order, 200, 200, 200);
  for (const OutlinePoint& p : outline)
    if (p.x >= 0 && p.x < w && p.y >= 0 && p.y < h) frame.pixels[static_cast<std::size_t>(p.y) * w + p.x] = grey;
  std::uint32_t* const out = frame.pixels.data();
  for (std::int32_t i = 0; i < n; ++i) {
    const Square s = squareOf(i);
    // Half-open ranges: a square at x = -3 with side 8 fills columns 0 to 4. Without the cut, a
    // row would run into its neighbour or out of the buffer.
    const std::int32_t x0 = std::max(s.x, 0), x1 = std::min(s.x + s.side, w);
    const std::int32_t y0 = std::max(s.y, 0), y1 = std::min(s.y + s.side, h);
    if (x0 >= x1 || y0 >= y1) continue;
    const Particle& p = colours[i];
    const std::uint32_t colour = pack(frame.order, p.red, p.green, p.blue);
    for (std::int32_t y = y0; y < y1; ++y)
      std::fill(out + static_cast<std::size_t>(y) * w + x0, out + static_cast<std::size_t>(y) * w + x1, colour);
  }
}

}  // namespace

std::vector<OutlinePoint> containerOutlinePoints() {
  const int cx = static_cast<int>(world.centerX), cy = static_cast<int>(world.centerY);
  const int diameter = 2 * static_cast<int>(world.containerRadius);
  std::vector<OutlinePoint> points;
  // With a container radius of 240, r starts at 239 and err at -479. t climbs alone while the odd
  // numbers in ty add up: after 22 steps err is -479 + 484 = 5, so r drops to 238 and err becomes
  // 5 + 3 - 480 = -472.
  int r = diameter / 2 - 1, t = 0, tx = 1, ty = 1, err = 1 - diameter;
  while (r >= t) {
    for (const OutlinePoint p :
         {OutlinePoint{cx + r, cy + t}, OutlinePoint{cx + t, cy + r}, OutlinePoint{cx - r, cy + t},
          OutlinePoint{cx - t, cy + r}, OutlinePoint{cx + r, cy - t}, OutlinePoint{cx + t, cy - r},
          OutlinePoint{cx - r, cy - t}, OutlinePoint{cx - t, cy - r}})
      points.push_back(p);
    if (err <= 0) {
      ++t;
      err += ty;
      ty += 2;
    }
    if (err > 0) {
      --r;
      tx += 2;
      err += tx - diameter;
    }
  }
  return points;
}

void fillFrame(FramePixels& frame) {
  fill(frame, std::max(activeCount, 0), [](std::int32_t i) { return ballSquare(particles[i]); });
}

void fillFrame(FramePixels& frame, const PreRunRecord& record, const std::int16_t* corners, std::int32_t count) {
  const std::uint8_t* sides = record.sides.data();
  fill(
      frame, count, [&](std::int32_t i) { return Square{corners[2 * i], corners[2 * i + 1], sides[i]}; },
      record.finalState.data());
}

void fillFrame(FramePixels& frame, const PreRunRecord& record, int tick) {
  if (tick <= 0 || static_cast<std::size_t>(tick) > record.counts.size())
    return fill(frame, 0, [](std::int32_t) { return Square{}; });
  // tickStart counts balls while corners holds two values a ball, hence the doubling. At scale 1,
  // tick 3 is index 2: it starts at ball 10 + 20 = 30, which is value 60, and draws 30 balls.
  const auto t = static_cast<std::size_t>(tick - 1);
  fillFrame(frame, record, record.corners.data() + 2 * record.tickStart[t], record.counts[t]);
}
