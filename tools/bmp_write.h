// Writes 24-bit uncompressed BMP files in memory, for the picture generator,
// the tests and the fuzz seeds. Field offsets of the 54-byte header:
//   0 "BM" | 2 bfSize | 6 reserved | 10 bfOffBits
//  14 biSize | 18 biWidth | 22 biHeight | 26 planes | 28 biBitCount
//  30 biCompression | 34 biSizeImage | 38 x ppm | 42 y ppm | 46 colours | 50 important
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct BmpPixel {
  std::uint8_t red = 0, green = 0, blue = 0;
};

struct BmpLayout {
  std::int32_t width = 640;
  std::int32_t height = 480;    // negative: rows stored top-down
  std::uint32_t infoSize = 40;  // 40 BITMAPINFOHEADER, 108 V4, 124 V5
  std::uint16_t bitCount = 24;
  std::uint32_t compression = 0;
};

inline void putLe(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// pixelAt(column, rowFromTop) gives the colour of each pixel.
inline std::vector<std::uint8_t> writeBmp(const BmpLayout& layout, const std::function<BmpPixel(int, int)>& pixelAt) {
  const int w = layout.width;
  const int h = layout.height < 0 ? -layout.height : layout.height;
  const int padding = (4 - (3 * w) % 4) % 4;
  const std::size_t stride = 3 * static_cast<std::size_t>(w) + padding;
  const std::size_t offBits = 14 + layout.infoSize;
  std::vector<std::uint8_t> b(offBits + stride * h, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLe(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  putLe(b, 10, static_cast<std::uint32_t>(offBits), 4);
  putLe(b, 14, layout.infoSize, 4);
  putLe(b, 18, static_cast<std::uint32_t>(layout.width), 4);
  putLe(b, 22, static_cast<std::uint32_t>(layout.height), 4);
  putLe(b, 26, 1, 2);
  putLe(b, 28, layout.bitCount, 2);
  putLe(b, 30, layout.compression, 4);
  putLe(b, 34, static_cast<std::uint32_t>(stride * h), 4);
  putLe(b, 38, 2835, 4);
  putLe(b, 42, 2835, 4);
  for (int row = 0; row < h; ++row) {
    // Stored row 0 is the bottom row unless the file is top-down.
    const int fromTop = layout.height < 0 ? row : h - 1 - row;
    std::uint8_t* out = b.data() + offBits + row * stride;
    for (int col = 0; col < w; ++col) {
      const BmpPixel p = pixelAt(col, fromTop);
      out[3 * col] = p.blue;
      out[3 * col + 1] = p.green;
      out[3 * col + 2] = p.red;
    }
  }
  return b;
}
