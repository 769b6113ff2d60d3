#include "source_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr std::size_t fileHeaderSize = 14;
constexpr std::size_t infoHeaderSize = 40;  // BITMAPINFOHEADER; later versions are larger

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Truncates toward zero and clamps to 0..last; NaN goes to 0.
std::int64_t clampedIndex(float value, std::int32_t last) {
  const float t = std::trunc(value);
  if (!(t > 0.0f)) return 0;
  if (t >= static_cast<float>(last)) return last;
  return static_cast<std::int64_t>(t);
}

std::uint8_t channel(std::uint8_t c) {
  // The double product is rounded to float before the float product; this
  // gives every byte value back unchanged.
  return static_cast<std::uint8_t>(std::trunc(static_cast<float>(c * 0.00392156862745) * 255.0f));
}

}  // namespace

std::int8_t rowPaddingFor(std::int32_t width) {
  // % takes the sign of the dividend, as in C.
  return static_cast<std::int8_t>((4 - (3 * static_cast<std::int64_t>(width)) % 4) % 4);
}

bool viewSourceImage(std::span<const std::uint8_t> bytes, SourceImageView& view, std::string& error) {
  error.clear();
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    return false;
  };
  if (bytes.size() < 2) return fail("too short to be a BMP (" + std::to_string(bytes.size()) + " bytes)");
  if (bytes[0] != 'B' || bytes[1] != 'M') return fail("does not start with \"BM\"");
  if (bytes.size() < fileHeaderSize + 4) return fail("shorter than its file header");

  const std::uint32_t offBits = read32(bytes, 10);
  const std::uint32_t infoSize = read32(bytes, 14);
  if (infoSize < infoHeaderSize)
    return fail("info header of " + std::to_string(infoSize) + " bytes is not a BITMAPINFOHEADER or a later version");
  if (bytes.size() < fileHeaderSize + infoHeaderSize) return fail("shorter than its info header");

  const auto width = static_cast<std::int32_t>(read32(bytes, 18));
  const auto storedHeight = static_cast<std::int32_t>(read32(bytes, 22));
  const std::uint16_t bitCount = read16(bytes, 28);
  const std::uint32_t compression = read32(bytes, 30);
  if (bitCount != 24 || compression != 0)
    return fail("not a 24-bit uncompressed BMP (" + std::to_string(bitCount) + " bits per pixel, compression " +
                           std::to_string(compression) + ")");

  // 64-bit throughout: no header value can overflow this arithmetic.
  const std::int64_t height = std::abs(static_cast<std::int64_t>(storedHeight));
  if (width < 1 || height < 1)
    return fail("has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");

  const std::int8_t padding = rowPaddingFor(width);
  const std::uint64_t stride = 3 * static_cast<std::uint64_t>(width) + static_cast<std::uint64_t>(padding);
  const std::uint64_t arraySize = stride * static_cast<std::uint64_t>(height);  // < 2^33 * 2^31
  if (offBits > bytes.size() || arraySize > bytes.size() - offBits)
    return fail("shorter than its header says: the pixel array needs " + std::to_string(arraySize) +
                           " bytes from offset " + std::to_string(offBits) + ", the file has " +
                           std::to_string(bytes.size()) + " bytes");

  view.width = width;
  view.height = static_cast<std::int32_t>(height);
  view.rowPadding = padding;
  view.topDown = storedHeight < 0;
  view.pixels = bytes.subspan(offBits, arraySize);
  return true;
}

SourceImage parseSourceImage(std::span<const std::uint8_t> bytes, std::string& error) {
  SourceImageView view;
  if (!viewSourceImage(bytes, view, error)) return {};
  SourceImage image;
  image.width = view.width;
  image.height = view.height;
  image.rowPadding = view.rowPadding;
  if (!view.topDown) {
    image.pixels.assign(view.pixels.begin(), view.pixels.end());
  } else {
    // Top-down file: store it bottom-up like every other.
    const std::size_t stride = view.pixels.size() / static_cast<std::size_t>(view.height);
    image.pixels.resize(view.pixels.size());
    for (std::size_t row = 0; row < static_cast<std::size_t>(view.height); ++row) {
      const auto source = view.pixels.subspan((static_cast<std::size_t>(view.height) - 1 - row) * stride, stride);
      std::copy(source.begin(), source.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(row * stride));
    }
  }
  return image;
}



std::filesystem::path sourceImagePath() { return std::filesystem::path("resources") / "source.bmp"; }

Color colorAt(const SourceImage& image, float px, float py, std::int32_t flipHeight) {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0) return {};
  const std::int64_t col = clampedIndex(px, image.width - 1);
  // Bottom-up row: the flip uses the frame's height, not the picture's.
  const std::int64_t row = clampedIndex(static_cast<float>(flipHeight) - py, image.height - 1);
  const std::int64_t stride = 3 * static_cast<std::int64_t>(image.width) + image.rowPadding;
  const auto offset = static_cast<std::size_t>(row * stride + 3 * col);
  return {channel(image.pixels[offset + 2]), channel(image.pixels[offset + 1]), channel(image.pixels[offset])};
}
