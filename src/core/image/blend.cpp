// Blending: a picture over the background, averaged over blocks, in the
// layouts that fitting and the reader use.
#include "picture.h"

#include <vector>

#include "picture_bytes.h"

using namespace picture_bytes;

// Gives one averaged pixel per k x k block, or an empty picture if a side is not positive, the
// byte count does not match the size or k is 0.
BlendedPicture blendOverBackground(const RgbaPicture& picture, std::size_t k) {
  const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
  BlendedPicture out;
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != 4 * w * h || k == 0) return out;
  // Capping k at the shorter side keeps bw and bh at 1 or more. Leftover pixels are cut about
  // evenly from both edges: w = 10 and k = 4 give bw = 2 and x0 = 1.
  k = std::min({k, w, h});
  const std::size_t bw = w / k, bh = h / k, x0 = (w - bw * k) / 2, y0 = (h - bh * k) / 2;
  out.width = static_cast<std::int32_t>(bw);
  out.height = static_cast<std::int32_t>(bh);
  out.cutX = static_cast<std::int32_t>(x0);
  out.cutY = static_cast<std::int32_t>(y0);
  out.block = static_cast<std::int32_t>(k);
  // Blended over the background before any averaging, so hidden colours never show.
  out.rgb.resize(3 * bw * bh);
  std::vector<std::uint32_t> sums(3 * bw);
  const std::uint32_t area = static_cast<std::uint32_t>(k * k);
  for (std::size_t by = 0; by < bh; ++by) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::size_t y = y0 + by * k; y < y0 + (by + 1) * k; ++y) {
      const std::uint8_t* in = picture.rgba.data() + 4 * (y * w + x0);
      for (std::size_t bx = 0; bx < bw; ++bx)
        for (std::size_t dx = 0; dx < k; ++dx, in += 4) {
          const unsigned a = in[3];
          // Adding 127 rounds to nearest: 200 at alpha 128 gives 28902 / 255 = 113. Alpha 0 gives
          // 25 whatever colour is stored.
          for (int c = 0; c < 3; ++c) sums[3 * bx + c] += (in[c] * a + 25 * (255 - a) + 127) / 255;
        }
    }
    // Half the area is added to round: a sum of 402 over 4 pixels gives 101.
    for (std::size_t i = 0; i < 3 * bw; ++i)
      out.rgb[3 * by * bw + i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
  }
  return out;
}

// scale must be above 0. At 0.1 the blocks are 5 wide, which leaves a scale of 0.5 for the
// resizer; from 0.25 up nothing is averaged.
std::size_t prefilterBlock(double scale) { return scale < 0.25 ? static_cast<std::size_t>(0.5 / scale) : 1; }

SourceImage fromTopDownRgb(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height) {
  SourceImage image;
  image.width = width;
  image.height = height;
  image.rowPadding = rowPaddingFor(width);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t stride = 3 * w + static_cast<std::size_t>(image.rowPadding);
  // Rows lie stride bytes apart, and every byte, padding included, starts at 0.
  image.pixels.assign(stride * h, 0);
  flipRowsAndSwapRedBlue(rgb.data(), 3 * w, image.pixels.data(), stride, w, h);
  return image;
}
