// Fitting: a picture scaled to cover the frame, centred, overflow cut.
#include "picture.h"

#include <vector>

#include "picture_bytes.h"
#include "resize.h"

using namespace picture_bytes;

namespace {

// Top-down RGB rows, the layout the resizer works in.
std::vector<std::uint8_t> topDownRgb(const SourceImage& image) {
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> rgb(3 * w * h);
  flipRowsAndSwapRedBlue(image.pixels.data(), 3 * w + static_cast<std::size_t>(image.rowPadding), rgb.data(), 3 * w, w,
                         h);
  return rgb;
}

SourceImage coverFit(const std::vector<std::uint8_t>& rgb, std::int32_t inW, std::int32_t inH, std::int32_t width,
                     std::int32_t height) {
  if (inW == width && inH == height) return fromTopDownRgb(rgb, width, height);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  resizeCover(rgb.data(), inW, inH, out.data(), width, height);
  return fromTopDownRgb(out, width, height);
}

}  // namespace

SourceImage fitPicture(const RgbaPicture& picture, std::int32_t width, std::int32_t height) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  // A large picture is first averaged over k x k blocks, k chosen so that at
  // least a halving is left for the resizer: an area filter in two steps, and
  // far quicker than filtering every pixel of a photo.
  const double scale =
      std::max(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
  const BlendedPicture blended = blendOverBackground(picture, picture.exact ? 1 : prefilterBlock(scale));
  if (blended.rgb.empty()) return {};
  return coverFit(blended.rgb, blended.width, blended.height, width, height);
}

SourceImage fitSourceImage(SourceImage image, std::int32_t width, std::int32_t height) {
  if (image.width == width && image.height == height) return image;
  if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return {};
  return coverFit(topDownRgb(image), image.width, image.height, width, height);
}
