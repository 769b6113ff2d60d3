// One frame as pixels, filled straight from the balls' squares: the picture
// that every output shows. The window uploads it as a texture, S, --output
// and --record encode it, and the web page puts it on its canvas, so they
// cannot drift apart. No SDL here.
//
// A frame is the background (25, 25, 25), the container's outline in grey
// (200, 200, 200) and then every active ball as a filled square in its
// colour, later balls over earlier ones, clipped to the frame: the same
// pixels as SDL's renderer draws for the same squares.
#pragma once

#include <cstdint>
#include <vector>

#include "particles.h"
#include "prerun.h"

// How a pixel's channels sit in its 32-bit word: xrgb is 0x00RRGGBB (SDL's
// RGB888, as the window's texture and saved frames use); rgba is the bytes R,
// G, B, 255 in memory order (a canvas's ImageData).
enum class PixelOrder { xrgb, rgba };

struct FramePixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelOrder order = PixelOrder::xrgb;
  std::vector<std::uint32_t> pixels;  // width * height, top row first

  FramePixels() = default;
  FramePixels(std::int32_t w, std::int32_t h, PixelOrder o = PixelOrder::xrgb)
      : width(w), height(h), order(o), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
};

// The midpoint circle of radius 240 K - 1 about the container's centre: the
// outline's points, eight octants per step, in drawing order.
struct OutlinePoint {
  std::int32_t x, y;
};
std::vector<OutlinePoint> containerOutlinePoints();

// The frame of the pool as it stands: particles[0..activeCount-1].
void fillFrame(FramePixels& frame);

// The frame of tick `tick` (1 to preRunTicks) of a recorded pre-run, with the
// balls' colours from the record; tick 0 or below is the empty frame. It
// never reads the pool, which another thread may be simulating meanwhile.
void fillFrame(FramePixels& frame, const PreRunRecord& record, int tick);

// The frame of `count` balls whose squares' corners are `corners` (x, y per
// ball), with the sides and colours of the record's balls.
void fillFrame(FramePixels& frame, const PreRunRecord& record, const std::int16_t* corners, std::int32_t count);
