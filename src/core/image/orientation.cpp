// Orientation: a picture turned upright as its EXIF or TIFF tag says.
#include "picture.h"

#include <cstring>
#include <utility>
#include <vector>

#include "picture_bytes.h"

using namespace picture_bytes;

// Turns the pixels upright inside the caller's picture: orientations 2 to 4 keep its size and swap
// pixels in place, while 5 to 8 fill a second buffer and then replace the pixels, width and height
// together. Offsets come from the two sizes, so rgba must hold width * height * 4 bytes.
void orientPicture(RgbaPicture& picture, int orientation) {
  if (orientation < 2 || orientation > 8 || picture.rgba.empty()) return;
  const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
  // Mirroring and flipping swap pixels in place; only the quarter turns need a copy.
  const auto swapPixels = [&](std::size_t a, std::size_t b) {
    std::swap_ranges(picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * a),
                     picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * a + 4),
                     picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * b));
  };
  // Orientation 3 runs both this block and the next, as a mirror followed by a flip is a half
  // turn.
  if (orientation == 2 || orientation == 3) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w / 2; ++x) swapPixels(y * w + x, y * w + w - 1 - x);
  }
  if (orientation == 3 || orientation == 4) {
    // Going past half the height would swap each pair back; the middle row of an odd height stays
    // put.
    for (std::size_t y = 0; y < h / 2; ++y)
      std::swap_ranges(picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * y * w),
                       picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (y + 1) * w),
                       picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (h - 1 - y) * w));
  }
  if (orientation < 5) return;
  const bool swaps = orientation >= 5;
  const std::size_t outW = swaps ? h : w, outH = swaps ? w : h;
  std::vector<std::uint8_t> out(picture.rgba.size());
  for (std::size_t y = 0; y < outH; ++y)
    for (std::size_t x = 0; x < outW; ++x) {
      // The stored pixel that shows at (x, y) once upright.
      std::size_t sx = x, sy = y;
      // With 6, a stored 3 x 2 picture becomes 2 x 3: (0, 0) takes stored (0, 1), the bottom left,
      // and (1, 0) takes stored (0, 0).
      switch (orientation) {
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(out.data() + 4 * (y * outW + x), picture.rgba.data() + 4 * (sy * w + sx), 4);
    }
  picture.rgba = std::move(out);
  picture.width = static_cast<std::int32_t>(outW);
  picture.height = static_cast<std::int32_t>(outH);
}
