// libFuzzer target for the picture reader: arbitrary bytes go to the
// in-memory parser, and the colour lookup is tried at fixed positions and at
// one taken from the input's last eight bytes. A crash, a sanitizer report or
// a broken invariant ends the run.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "source_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const SourceImage image = parseSourceImage({data, size}, error);
  // Either a full picture or an empty one with a reason.
  if (error.empty()) {
    const std::size_t stride = 3 * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(image.rowPadding);
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != stride * static_cast<std::size_t>(image.height))
      __builtin_trap();
  } else if (!image.pixels.empty()) {
    __builtin_trap();
  }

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
  return sum == 0xffffffffu;  // keeps the lookups from being optimised away; never true
}
