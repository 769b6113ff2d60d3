// libFuzzer target for the picture paths: arbitrary bytes go to the BMP
// reader and to the whole sniff-decode-fit path that the program uses (here
// in this process, so that the sanitizers see every decoder: libjpeg, libpng,
// giflib, libwebp, libtiff and SDL2_image for TGA and BMP), then the face
// search that the fenced child runs on what was decoded, and the colour
// lookup is tried at fixed positions and at one taken from the input's last
// eight bytes. A crash, a sanitizer report, an exception or a broken invariant
// ends the run.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "decode.h"
#include "faces.h"
#include "picture.h"
#include "source_image.h"

namespace {

unsigned lookups(const SourceImage& image, const std::uint8_t* data, std::size_t size) {
  float px = 320.0f, py = 240.0f;
  if (size >= 8) {
    std::memcpy(&px, data + size - 8, sizeof px);
    std::memcpy(&py, data + size - 4, sizeof py);
  }
  const float inf = std::numeric_limits<float>::infinity();
  const float positions[][2] = {{px, py}, {0, 0}, {639.99f, 479.99f}, {-1, 481}, {inf, -inf}, {std::nanf(""), 5}};
  unsigned sum = 0;
  for (const auto& p : positions) {
    const Color c = colorAt(image, p[0], p[1]);
    sum += c.red + c.green + c.blue;
  }
  return sum;
}

// Either a whole picture of the expected size or an empty one with a reason.
void checkResult(const SourceImage& image, const std::string& error, std::int32_t w, std::int32_t h) {
  if (error.empty()) {
    const std::size_t stride = 3 * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(image.rowPadding);
    if (image.width < 1 || image.height < 1 || (w > 0 && (image.width != w || image.height != h)) ||
        image.pixels.size() != stride * static_cast<std::size_t>(image.height))
      __builtin_trap();
  } else if (!image.pixels.empty()) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const SourceImage bmp = parseSourceImage({data, size}, error);
  checkResult(bmp, error, 0, 0);
  unsigned sum = lookups(bmp, data, size);

  const RgbaPicture picture = decodePictureRgba({data, size}, decodeAnyPicture, error);
  if (error.empty()) {
    std::string problem;
    const auto face = findFace(picture, problem);
    if (face && (face->x < 0 || face->y < 0 || face->x + face->width > picture.width + 1e-6 ||
                 face->y + face->height > picture.height + 1e-6))
      __builtin_trap();
  }
  // A small frame keeps each run quick; the fitting code is the same at any size.
  const SourceImage fitted = error.empty() ? fitPicture(picture, 64, 48) : SourceImage{};
  checkResult(fitted, error, 64, 48);
  sum += lookups(fitted, data, size);
  return sum == 0xffffffffu;  // keeps the lookups from being optimised away; never true
}
