// What the picture readers share: fields read from a picture held in
// memory, the program's own BMP layout, and the decoded-picture limit's
// message, said once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "picture.h"

namespace picture_bytes {

using Bytes = std::span<const std::uint8_t>;

inline std::uint32_t le(Bytes b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | b[at + k];
  return v;
}

inline std::uint32_t be(Bytes b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = v << 8 | b[at + k];
  return v;
}

inline bool startsWith(Bytes b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// A 24-bit uncompressed BMP, which the program's own reader takes.
inline bool isPlainBmp(Bytes b) {
  return startsWith(b, "BM") && b.size() >= 54 && le(b, 14, 4) >= 40 && le(b, 28, 2) == 24 && le(b, 30, 4) == 0;
}

inline std::string tooLarge(std::int64_t w, std::int64_t h) {
  return "it claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than the " +
         std::to_string(maxDecodedBytes >> 20) + " MiB a picture may take to decode";
}

inline bool fitsDecodeLimit(std::int64_t w, std::int64_t h) {
  return w >= 0 && h >= 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 <= maxDecodedBytes;
}

// Copies rows in reverse order, swapping the first and third byte of every
// pixel: bottom-up BGR rows become top-down RGB rows, and back.
inline void flipRowsAndSwapRedBlue(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
                            std::size_t w, std::size_t h) {
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* from = in + (h - 1 - row) * inStride;
    std::uint8_t* to = out + row * outStride;
    for (std::size_t x = 0; x < w; ++x) {
      to[3 * x] = from[3 * x + 2];
      to[3 * x + 1] = from[3 * x + 1];
      to[3 * x + 2] = from[3 * x];
    }
  }
}

}  // namespace picture_bytes
