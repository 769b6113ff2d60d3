// TGA, read here rather than by SDL2_image: straight into the picture's RGBA
// rows, so that the largest picture the limit allows needs no second
// full-size copy. Every read is bounds-checked; a file that ends early or
// says what it cannot hold is refused.
#include <cstring>

#include "decoders.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | static_cast<std::uint32_t>(b[at + 1]) << 8; }

// One stored pixel or colour-map entry of `bytes` bytes as RGBA. 15- and
// 16-bit ones are 5 bits a channel, opaque; 32-bit ones carry their alpha.
void toRgba(const std::uint8_t* in, std::size_t bytes, bool grey, std::uint8_t* out) {
  if (grey) {
    out[0] = out[1] = out[2] = in[0];
    out[3] = bytes == 2 ? in[1] : 255;
    return;
  }
  if (bytes == 2) {
    const std::uint32_t v = in[0] | static_cast<std::uint32_t>(in[1]) << 8;
    const auto five = [](std::uint32_t c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
    out[0] = five((v >> 10) & 31), out[1] = five((v >> 5) & 31), out[2] = five(v & 31), out[3] = 255;
    return;
  }
  out[0] = in[2], out[1] = in[1], out[2] = in[0];
  out[3] = bytes == 4 ? in[3] : 255;
}

}  // namespace

RgbaPicture decodeTga(Bytes b, std::string& error) {
  const auto fail = [&error](const char* why) {
    error = why;
    return RgbaPicture{};
  };
  if (b.size() < 18) return fail("its header is cut short");
  const std::size_t idLength = b[0], mapType = b[1], type = b[2], depth = b[16], descriptor = b[17];
  const std::size_t mapFirst = le16(b, 3), mapLength = le16(b, 5), mapDepth = b[7];
  const std::size_t w = le16(b, 12), h = le16(b, 14);
  const bool runLength = type >= 9, mapped = type == 1 || type == 9, grey = type == 3 || type == 11;
  if (!(mapped || grey || type == 2 || type == 10)) return fail("it is no kind of TGA that can be read");
  if (w == 0 || h == 0) return fail("it has no pixels");
  if (static_cast<std::uint64_t>(w) * h * 4 > maxDecodedBytes) return fail("it is larger than a picture may be");
  const std::size_t pixelBytes = (depth + 7) / 8;
  const bool depthFits = mapped ? depth == 8 && mapType == 1 : grey ? depth == 8 || depth == 16
                                                                      : depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (!depthFits) return fail("its pixels have a depth that does not go with its kind");

  // The colour map, as RGBA entries.
  std::size_t at = 18 + idLength;
  std::vector<std::uint8_t> map;
  if (mapType == 1) {
    const std::size_t entryBytes = (mapDepth + 7) / 8;
    if (entryBytes < 2 || entryBytes > 4) return fail("its colour map has entries of a depth that cannot be read");
    if (at + mapLength * entryBytes > b.size()) return fail("its colour map is cut short");
    map.resize(4 * (mapFirst + mapLength));
    for (std::size_t k = 0; k < mapLength; ++k)
      toRgba(b.data() + at + k * entryBytes, entryBytes, false, map.data() + 4 * (mapFirst + k));
    at += mapLength * entryBytes;
  }

  RgbaPicture picture;
  picture.width = static_cast<std::int32_t>(w);
  picture.height = static_cast<std::int32_t>(h);
  picture.rgba.resize(4 * w * h);
  // Rows are stored bottom-up unless the descriptor says top-down (bit 5),
  // left to right unless it says right to left (bit 4).
  const bool topDown = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
  const auto place = [&](std::size_t index, const std::uint8_t* stored) {
    const std::size_t row = index / w, column = index % w;
    std::uint8_t* out = picture.rgba.data() +
                        4 * ((topDown ? row : h - 1 - row) * w + (rightToLeft ? w - 1 - column : column));
    if (!mapped) return toRgba(stored, pixelBytes, grey, out), true;
    const std::size_t entry = stored[0];
    if (4 * entry + 4 > map.size()) return false;
    std::memcpy(out, map.data() + 4 * entry, 4);
    return true;
  };
  const std::size_t pixels = w * h;
  for (std::size_t index = 0; index < pixels;) {
    // A packet: one pixel repeated or up to 128 raw ones; uncompressed data is one long raw run.
    std::size_t count = pixels - index;
    bool repeated = false;
    if (runLength) {
      if (at >= b.size()) return fail("its pixel data ends early");
      const std::uint8_t header = b[at++];
      count = std::min<std::size_t>((header & 0x7fu) + 1u, pixels - index);
      repeated = (header & 0x80) != 0;
    }
    const std::size_t stored = repeated ? pixelBytes : count * pixelBytes;
    if (at + stored > b.size()) return fail("its pixel data ends early");
    for (std::size_t k = 0; k < count; ++k, ++index)
      if (!place(index, b.data() + at + (repeated ? 0 : k * pixelBytes)))
        return fail("a pixel names a colour its map does not have");
    at += stored;
  }
  return picture;
}
