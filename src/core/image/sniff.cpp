// Sniffing: which format a picture held in memory is, and the size its
// header claims, from the headers alone.
#include "picture.h"

#include "picture_bytes.h"

using namespace picture_bytes;

namespace {

PictureHeader sized(PictureFormat f, std::int64_t w, std::int64_t h) { return {f, w, h}; }

PictureHeader sniffJpeg(Bytes b) {
  // Walk the marker segments up to the first start-of-frame.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return sized(PictureFormat::jpeg, 0, 0);
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t length = be(b, at + 2, 2);
    const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (startOfFrame) {
      if (at + 9 > b.size()) break;
      return sized(PictureFormat::jpeg, be(b, at + 7, 2), be(b, at + 5, 2));
    }
    if (marker == 0xda || length < 2) break;  // scan data before any frame header
    at += 2 + length;
  }
  return sized(PictureFormat::jpeg, 0, 0);
}

PictureHeader sniffGif(Bytes b) {
  if (b.size() < 13) return sized(PictureFormat::gif, 0, 0);
  std::int64_t w = le(b, 6, 2), h = le(b, 8, 2);
  std::size_t at = 13;
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  // Up to the first image descriptor; decoders skip stray bytes, so this does too.
  while (at < b.size() && b[at] != 0x3b) {
    if (b[at] == 0x2c) {
      if (at + 9 > b.size()) break;
      const std::int64_t right = le(b, at + 1, 2) + std::int64_t{le(b, at + 5, 2)};
      const std::int64_t bottom = le(b, at + 3, 2) + std::int64_t{le(b, at + 7, 2)};
      // A frame must lie within the screen; SDL2_image's decoder mishandles
      // one that does not (it frees memory it never allocated).
      if (right > w || bottom > h) return sized(PictureFormat::gif, -1, -1);
      break;
    }
    if (b[at] != 0x21) {
      ++at;
      continue;
    }
    at += 2;  // extension introducer and label, then sub-blocks up to an empty one
    while (at < b.size() && b[at] != 0) at += 1u + b[at];
    ++at;
  }
  return sized(PictureFormat::gif, w, h);
}

PictureHeader sniffWebp(Bytes b) {
  if (startsWith(b, "VP8X", 12) && b.size() >= 30)
    return sized(PictureFormat::webp, le(b, 24, 3) + 1, le(b, 27, 3) + 1);
  if (startsWith(b, "VP8L", 12) && b.size() >= 25) {
    const std::uint32_t bits = le(b, 21, 4);
    return sized(PictureFormat::webp, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  if (startsWith(b, "VP8 ", 12) && b.size() >= 30)
    return sized(PictureFormat::webp, le(b, 26, 2) & 0x3fff, le(b, 28, 2) & 0x3fff);
  return sized(PictureFormat::webp, 0, 0);
}

PictureHeader sniffTiff(Bytes b) {
  const bool little = b[0] == 'I';
  auto get = [&](std::size_t at, int n) { return little ? le(b, at, n) : be(b, at, n); };
  const std::uint32_t ifd = get(4, 4);
  if (ifd > b.size() || b.size() - ifd < 2) return sized(PictureFormat::tiff, 0, 0);
  const std::uint32_t entries = get(ifd, 2);
  std::int64_t w = 0, h = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(e);
    if (at + 12 > b.size()) break;
    const std::uint32_t tag = get(at, 2), type = get(at + 2, 2);
    const std::uint32_t value = type == 3 ? get(at + 8, 2) : get(at + 8, 4);  // SHORT or LONG
    if (tag == 256) w = value;
    if (tag == 257) h = value;
  }
  return sized(PictureFormat::tiff, w, h);
}

// TGA has no signature: a plausible header is the only sign.
PictureHeader sniffTga(Bytes b) {
  if (b.size() < 18) return {};
  const std::uint8_t mapType = b[1], type = b[2], depth = b[16];
  const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (mapType > 1 || !knownType || !knownDepth) return {};
  return sized(PictureFormat::tga, le(b, 12, 2), le(b, 14, 2));
}

}  // namespace

const char* formatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::bmp:
      return "BMP";
    case PictureFormat::png:
      return "PNG";
    case PictureFormat::jpeg:
      return "JPEG";
    case PictureFormat::gif:
      return "GIF";
    case PictureFormat::tga:
      return "TGA";
    case PictureFormat::webp:
      return "WebP";
    case PictureFormat::tiff:
      return "TIFF";
    case PictureFormat::unknown:
      break;
  }
  return "unknown";
}

PictureHeader sniffPicture(Bytes b) {
  if (startsWith(b, "\x89PNG\r\n\x1a\n")) {
    if (b.size() < 24 || !startsWith(b, "IHDR", 12)) return sized(PictureFormat::png, 0, 0);
    return sized(PictureFormat::png, be(b, 16, 4), be(b, 20, 4));
  }
  if (startsWith(b, "\xff\xd8\xff")) return sniffJpeg(b);
  if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return sniffGif(b);
  if (startsWith(b, "BM")) {
    if (b.size() < 26) return sized(PictureFormat::bmp, 0, 0);
    if (le(b, 14, 4) == 12) return sized(PictureFormat::bmp, le(b, 18, 2), le(b, 20, 2));  // OS/2 core header
    const auto w = static_cast<std::int32_t>(le(b, 18, 4)), h = static_cast<std::int32_t>(le(b, 22, 4));
    return sized(PictureFormat::bmp, std::abs(std::int64_t{w}), std::abs(std::int64_t{h}));
  }
  if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) return sniffWebp(b);
  if ((startsWith(b, "II*") && b.size() >= 8 && b[3] == 0) ||
      (startsWith(b, "MM") && b.size() >= 8 && b[2] == 0 && b[3] == 42))
    return sniffTiff(b);
  return sniffTga(b);
}
