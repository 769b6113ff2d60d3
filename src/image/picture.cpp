/*
 * Reads a picture file, judges it by its header before a decoder is given it, and fits the pixels
 * to a wanted size as bottom-up BGR rows. readPictureFile loads a bounded number of bytes,
 * checkPicture sniffs the format and tests the claimed size, and decodePictureRgba hands plain
 * 24-bit BMPs to viewSourceImage and the rest to the Decoder it was passed. fitPicture then
 * blends, averages and resizes. Failure is told by a non-empty `error`, which the loading
 * functions test before they fit anything.
 */
#include "picture.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <system_error>

#include "resize.h"
#include "shown_name.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

// `n` bytes, at most 4, least significant first: 34 12 gives 0x1234. There is no bounds check
// here; callers compare the size first.
std::uint32_t le(Bytes b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | b[at + k];
  return v;
}

// The same with the most significant byte first: 12 34 gives 0x1234.
std::uint32_t be(Bytes b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = v << 8 | b[at + k];
  return v;
}

// False when `b` ends before the magic does. The magic's chars are compared as unsigned bytes,
// since a signed '\x89' would be negative and never equal 0x89.
bool startsWith(Bytes b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// 0 x 0 stands for a known format whose size could not be read. A negative size, which sniffGif
// gives for a misplaced frame, makes checkPicture call the file corrupt.
PictureHeader sized(PictureFormat f, std::int64_t w, std::int64_t h) { return {f, w, h}; }

PictureHeader sniffJpeg(Bytes b) {
  // Walk the marker segments up to the first start-of-frame.
  std::size_t at = 2;
  // Each segment is FF, a marker and a big-endian length that counts its own two bytes but not the
  // marker. A length of 16 at offset 2 leads to offset 20.
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return sized(PictureFormat::jpeg, 0, 0);
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t length = be(b, at + 2, 2);
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (startOfFrame) {
      if (at + 9 > b.size()) break;
      // In a frame header the height comes first, at 5, and the width after it, at 7.
      return sized(PictureFormat::jpeg, be(b, at + 7, 2), be(b, at + 5, 2));
    }
    if (marker == 0xda || length < 2) break;  // scan data before any frame header
    at += 2 + length;
  }
  return sized(PictureFormat::jpeg, 0, 0);
}

// The size comes from the screen in the header, not from a frame; the walk over the blocks is
// there to check the first frame against it.
PictureHeader sniffGif(Bytes b) {
  if (b.size() < 13) return sized(PictureFormat::gif, 0, 0);
  std::int64_t w = le(b, 6, 2), h = le(b, 8, 2);
  std::size_t at = 13;
  // The top bit says that a global colour table follows the 13-byte header, and the low three bits
  // give its length: 7 means 3 << 8 = 768 bytes.
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
  // Up to the first image descriptor; decoders skip stray bytes, so this does too.
  while (at < b.size() && b[at] != 0x3b) {
    // An image descriptor: left, top, width and height, two bytes each. On a screen 100 wide, a
    // frame at 60 that is 50 wide ends at 110 and is refused.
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
    // Each sub-block starts with its length, so one of 11 bytes is passed by moving 12. The step
    // after the loop passes the closing zero.
    at += 2;  // extension introducer and label, then sub-blocks up to an empty one
    while (at < b.size() && b[at] != 0) at += 1u + b[at];
    ++at;
  }
  return sized(PictureFormat::gif, w, h);
}

PictureHeader sniffWebp(Bytes b) {
  // The extended header stores each side less one, in three bytes: 639 means 640.
  if (startsWith(b, "VP8X", 12) && b.size() >= 30)
    return sized(PictureFormat::webp, le(b, 24, 3) + 1, le(b, 27, 3) + 1);
  if (startsWith(b, "VP8L", 12) && b.size() >= 25) {
    // Lossless: two 14-bit fields packed one after the other, again each side less one.
    const std::uint32_t bits = le(b, 21, 4);
    return sized(PictureFormat::webp, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
  }
  // Lossy: the sides are stored as they are, in the low 14 bits; the two bits above are a scaling
  // hint and are masked off.
  if (startsWith(b, "VP8 ", 12) && b.size() >= 30)
    return sized(PictureFormat::webp, le(b, 26, 2) & 0x3fff, le(b, 28, 2) & 0x3fff);
  return sized(PictureFormat::webp, 0, 0);
}

// Reads the size from the first directory only. The caller has made sure of 8 bytes, enough for
// the byte order and the directory's offset.
PictureHeader sniffTiff(Bytes b) {
  const bool little = b[0] == 'I';
  auto get = [&](std::size_t at, int n) { return little ? le(b, at, n) : be(b, at, n); };
  const std::uint32_t ifd = get(4, 4);
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (ifd > b.size() || b.size() - ifd < 2) return sized(PictureFormat::tiff, 0, 0);
  const std::uint32_t entries = get(ifd, 2);
  std::int64_t w = 0, h = 0;
  for (std::uint32_t e = 0; e < entries; ++e) {
    const std::size_t at = ifd + 2 + 12 * static_cast<std::size_t>(e);
    // The entry count is the file's own claim, so the walk ends at the first entry that would pass
    // the end of the bytes.
    if (at + 12 > b.size()) break;
    const std::uint32_t tag = get(at, 2), type = get(at + 2, 2);
    // A SHORT fills only the first two bytes of the four-byte field. Read as four in a big-endian
    // file, 640 (02 80 00 00) would come out as 41943040.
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
  // 1, 2 and 3 are colour-mapped, true-colour and grey; 9, 10 and 11 are the same, run-length
  // packed. tgaIsComplete tells the two groups apart by comparing with 8.
  const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
  if (mapType > 1 || !knownType || !knownDepth) return {};
  return sized(PictureFormat::tga, le(b, 12, 2), le(b, 14, 2));
}

// A 24-bit uncompressed BMP, which the program's own reader takes.
bool isPlainBmp(Bytes b) {
  // 54 bytes are the 14-byte file header and the 40-byte info header. checkPicture and
  // decodePictureRgba both ask this, and must get the same answer: the one skips its later checks
  // for such a file, the other sends it to viewSourceImage.
  return startsWith(b, "BM") && b.size() >= 54 && le(b, 14, 4) >= 40 && le(b, 28, 2) == 24 && le(b, 30, 4) == 0;
}

// Sets the error and gives the empty picture that goes with it, so that a caller can do both in
// one return.
RgbaPicture failed(std::string& error, std::string reason) {
  error = std::move(reason);
  return {};
}

// The program's own reader's pixels as RGBA, straight from the file's bytes,
// marked so that fitting keeps them exactly.
RgbaPicture rgbaFromBmp(const SourceImageView& image) {
  RgbaPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.exact = true;
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  const std::size_t stride = 3 * w + static_cast<std::size_t>(image.rowPadding);
  picture.rgba.resize(4 * w * h);
  for (std::size_t row = 0; row < h; ++row) {
    // In a bottom-up file of three rows, output row 0 comes from stored row 2; a top-down file is
    // read in order.
    const std::uint8_t* from = image.pixels.data() + (image.topDown ? row : h - 1 - row) * stride;
    std::uint8_t* to = picture.rgba.data() + 4 * w * row;
    for (std::size_t x = 0; x < w; ++x) {
      to[4 * x] = from[3 * x + 2];
      to[4 * x + 1] = from[3 * x + 1];
      to[4 * x + 2] = from[3 * x];
      to[4 * x + 3] = 255;
    }
  }
  return picture;
}

// Copies rows in reverse order, swapping the first and third byte of every
// pixel: bottom-up BGR rows become top-down RGB rows, and back.
void flipRowsAndSwapRedBlue(const std::uint8_t* in, std::size_t inStride, std::uint8_t* out, std::size_t outStride,
                            std::size_t w, std::size_t h) {
  // The two buffers must not overlap: the first row written would replace a row still to be read.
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

// Top-down RGB rows, the layout the resizer works in.
std::vector<std::uint8_t> topDownRgb(const SourceImage& image) {
  const std::size_t w = static_cast<std::size_t>(image.width), h = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> rgb(3 * w * h);
  // A SourceImage is taken to be bottom-up, so the flip has no condition here, unlike in
  // rgbaFromBmp, whose view says which way up it is.
  flipRowsAndSwapRedBlue(image.pixels.data(), 3 * w + static_cast<std::size_t>(image.rowPadding), rgb.data(), 3 * w, w,
                         h);
  return rgb;
}

// `rgb` holds top-down rows without padding. At the right size already, the pixels skip the
// resizer and are only laid out anew, so their values stay exact.
SourceImage coverFit(const std::vector<std::uint8_t>& rgb, std::int32_t inW, std::int32_t inH, std::int32_t width,
                     std::int32_t height) {
  if (inW == width && inH == height) return fromTopDownRgb(rgb, width, height);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  resizeCover(rgb.data(), inW, inH, out.data(), width, height);
  return fromTopDownRgb(out, width, height);
}

std::string tooLarge(std::int64_t w, std::int64_t h) {
  return "it claims " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than the " +
         std::to_string(maxDecodedBytes >> 20) + " MiB a picture may take to decode";
}

bool fitsDecodeLimit(std::int64_t w, std::int64_t h) {
  // A size of 0 passes, so a picture whose header gave none still reaches its decoder;
  // decodePictureRgba measures the result again.
  return w >= 0 && h >= 0 && static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 <= maxDecodedBytes;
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

// Formats with a signature are tried first. TGA comes last because its test is only one of
// plausibility and could claim a file that belongs to another format.
PictureHeader sniffPicture(Bytes b) {
  if (startsWith(b, "\x89PNG\r\n\x1a\n")) {
    // IHDR must be the first chunk; its width and height follow at 16 and 20.
    if (b.size() < 24 || !startsWith(b, "IHDR", 12)) return sized(PictureFormat::png, 0, 0);
    return sized(PictureFormat::png, be(b, 16, 4), be(b, 20, 4));
  }
  if (startsWith(b, "\xff\xd8\xff")) return sniffJpeg(b);
  if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return sniffGif(b);
  if (startsWith(b, "BM")) {
    if (b.size() < 26) return sized(PictureFormat::bmp, 0, 0);
    if (le(b, 14, 4) == 12) return sized(PictureFormat::bmp, le(b, 18, 2), le(b, 20, 2));  // OS/2 core header
    // Read as signed, since a negative height marks a top-down file. Widened before abs, because
    // the size of -2147483648 does not fit in 32 bits.
    const auto w = static_cast<std::int32_t>(le(b, 18, 4)), h = static_cast<std::int32_t>(le(b, 22, 4));
    return sized(PictureFormat::bmp, std::abs(std::int64_t{w}), std::abs(std::int64_t{h}));
  }
  if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) return sniffWebp(b);
  // The zero bytes are tested one by one: a string_view made from a literal ends at its first
  // zero, so they cannot be part of the magic.
  if ((startsWith(b, "II*") && b.size() >= 8 && b[3] == 0) ||
      (startsWith(b, "MM") && b.size() >= 8 && b[2] == 0 && b[3] == 42))
    return sniffTiff(b);
  return sniffTga(b);
}

// Segments are skipped by their lengths rather than searched, since a thumbnail embedded in one
// has an end marker of its own that would be taken for the picture's.
bool jpegIsComplete(Bytes b) {
  // Find the first scan; entropy-coded data never holds FF D9 (an FF there is
  // followed by 00 or a restart marker), so the first one after it ends the image.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return false;
    if (b[at + 1] == 0xff) {
      ++at;
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    const std::uint32_t length = be(b, at + 2, 2);
    if (length < 2) return false;
    // Moved on before the test for the scan, so that the search below starts just past the scan's
    // header.
    at += 2 + length;
    if (marker == 0xda) break;
  }
  for (; at + 1 < b.size(); ++at)
    if (b[at] == 0xff && b[at + 1] == 0xd9) return true;
  return false;
}

// Shrinks by averaging k x k blocks, and drops the alpha on the way. With k = 1 it only blends. A
// picture whose pixel count does not match its size, or a k of 0, gives an empty result, which
// fitPicture checks for.
BlendedPicture blendOverBackground(const RgbaPicture& picture, std::size_t k) {
  const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
  BlendedPicture out;
  if (picture.width <= 0 || picture.height <= 0 || picture.rgba.size() != 4 * w * h || k == 0) return out;
  // No larger than either side, so at least one block remains each way.
  k = std::min({k, w, h});
  // What does not fill a block is cut off, about evenly on both sides: 1003 pixels with k = 4 give
  // 250 blocks, and the first starts at pixel 1.
  const std::size_t bw = w / k, bh = h / k, x0 = (w - bw * k) / 2, y0 = (h - bh * k) / 2;
  out.width = static_cast<std::int32_t>(bw);
  out.height = static_cast<std::int32_t>(bh);
  // Kept so that a block can be traced back: block column bx starts at picture column cutX + bx *
  // block.
  out.cutX = static_cast<std::int32_t>(x0);
  out.cutY = static_cast<std::int32_t>(y0);
  out.block = static_cast<std::int32_t>(k);
  // Blended over the background before any averaging, so hidden colours never show.
  out.rgb.resize(3 * bw * bh);
  std::vector<std::uint32_t> sums(3 * bw);
  const std::uint32_t area = static_cast<std::uint32_t>(k * k);
  for (std::size_t by = 0; by < bh; ++by) {
    // One row of blocks is summed at a time, so the sums start again from zero.
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::size_t y = y0 + by * k; y < y0 + (by + 1) * k; ++y) {
      const std::uint8_t* in = picture.rgba.data() + 4 * (y * w + x0);
      for (std::size_t bx = 0; bx < bw; ++bx)
        for (std::size_t dx = 0; dx < k; ++dx, in += 4) {
          const unsigned a = in[3];
          // The background is 25 in each channel, and 127 rounds to nearest. A value of 200 at
          // alpha 128 gives (25600 + 3175 + 127) / 255 = 113; at alpha 0 it gives 25 whatever the
          // colour was.
          for (int c = 0; c < 3; ++c) sums[3 * bx + c] += (in[c] * a + 25 * (255 - a) + 127) / 255;
        }
    }
    // Half the area is added so that the mean rounds to nearest: with k = 2, a sum of 10 gives (10
    // + 2) / 4 = 3.
    for (std::size_t i = 0; i < 3 * bw; ++i)
      out.rgb[3 * by * bw + i] = static_cast<std::uint8_t>((sums[i] + area / 2) / area);
  }
  return out;
}

std::size_t prefilterBlock(double scale) { return scale < 0.25 ? static_cast<std::size_t>(0.5 / scale) : 1; }

bool tgaIsComplete(Bytes b) {
  if (b.size() < 18) return false;
  const std::size_t idLength = b[0], type = b[2], depth = b[16];
  // The colour map counts only when the header says there is one. Its entries take whole bytes: 15
  // bits take 2, and 256 entries of 24 bits take 768 bytes.
  const std::size_t mapBytes = b[1] == 1 ? le(b, 5, 2) * ((b[7] + 7u) / 8) : 0;
  const std::size_t pixelBytes = (depth + 7) / 8;
  const std::uint64_t pixels = std::uint64_t{le(b, 12, 2)} * le(b, 14, 2);
  std::uint64_t at = 18 + idLength + mapBytes;
  // Not packed: the file must hold each pixel in full after the header, the id and the map.
  if (type < 8) return at + pixels * pixelBytes <= b.size();
  // Run-length packets: a header byte, then one pixel repeated or up to 128 raw ones.
  for (std::uint64_t left = pixels; left > 0;) {
    if (at >= b.size()) return false;
    const std::uint8_t header = b[at++];
    // The low seven bits are the count less one. 0x83 is four pixels from a single stored one,
    // 0x03 four stored pixels.
    const std::uint64_t count = (header & 0x7fu) + 1u;
    at += (header & 0x80) ? pixelBytes : count * pixelBytes;
    if (at > b.size()) return false;
    // The last packet may run past the picture's end; without the min the unsigned count would
    // wrap and the loop go on.
    left -= std::min(left, count);
  }
  return true;
}

bool plausibleSize(PictureFormat format, std::int64_t width, std::int64_t height, std::size_t fileBytes) {
  // A negative size becomes 0 here, as the cast alone would turn it into a huge one.
  const auto w = static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
  switch (format) {
    // A 1000-byte file claiming 30000 x 30000 would need at least 30000 * 3751 = 112530000 bytes
    // of rows, against the 1032000 it could unpack to, so it is refused.
    case PictureFormat::png:
      // Deflate packs at most 1032 bytes into one; a row is a filter byte and at least a bit a pixel.
      return h * (1 + (w + 7) / 8) <= 1032 * std::uint64_t{fileBytes};
    case PictureFormat::gif:
      // An LZW code of 12 bits stands for at most 4096 pixels.
      return w * h <= 4096 * std::uint64_t{fileBytes};
    default:
      return true;
  }
}

// Fills width x height as coverFit does, after blending. An empty or inconsistent picture gives an
// empty image and no message.
SourceImage fitPicture(const RgbaPicture& picture, std::int32_t width, std::int32_t height) {
  if (picture.width <= 0 || picture.height <= 0) return {};
  // A large picture is first averaged over k x k blocks, k chosen so that at
  // least a halving is left for the resizer: an area filter in two steps, and
  // far quicker than filtering every pixel of a photo.
  const double scale =
      std::max(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
  // From 4000 x 3000 to 400 x 300 the scale is 0.1, so blocks of 5 leave 800 x 600 for the resizer
  // to halve. A picture marked exact is not averaged: its own pixels go to coverFit.
  const BlendedPicture blended = blendOverBackground(picture, picture.exact ? 1 : prefilterBlock(scale));
  if (blended.rgb.empty()) return {};
  return coverFit(blended.rgb, blended.width, blended.height, width, height);
}

SourceImage fromTopDownRgb(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height) {
  SourceImage image;
  image.width = width;
  image.height = height;
  image.rowPadding = rowPaddingFor(width);
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t stride = 3 * w + static_cast<std::size_t>(image.rowPadding);
  // Filled with zeros first, since the copy below writes the pixels but not the padding after each
  // row.
  image.pixels.assign(stride * h, 0);
  flipRowsAndSwapRedBlue(rgb.data(), 3 * w, image.pixels.data(), stride, w, h);
  return image;
}

// Turns the pixels upright by the Exif orientation, 2 to 8. 1 means upright already, and it and
// anything out of range leave the picture alone.
void orientPicture(RgbaPicture& picture, int orientation) {
  if (orientation < 2 || orientation > 8 || picture.rgba.empty()) return;
  const std::size_t w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
  // Mirroring and flipping swap pixels in place; only the quarter turns need a copy.
  const auto swapPixels = [&](std::size_t a, std::size_t b) {
    std::swap_ranges(picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * a),
                     picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * a + 4),
                     picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * b));
  };
  // Orientation 3 is a half turn, made of this mirroring and the flip below, so it takes both
  // steps. With an odd width the middle column stays in place.
  if (orientation == 2 || orientation == 3) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w / 2; ++x) swapPixels(y * w + x, y * w + w - 1 - x);
  }
  if (orientation == 3 || orientation == 4) {
    for (std::size_t y = 0; y < h / 2; ++y)
      std::swap_ranges(picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * y * w),
                       picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (y + 1) * w),
                       picture.rgba.begin() + static_cast<std::ptrdiff_t>(4 * (h - 1 - y) * w));
  }
  if (orientation < 5) return;
  const bool swaps = orientation >= 5;
  // A quarter turn exchanges the sides, so the rows of the output are as long as the stored
  // columns.
  const std::size_t outW = swaps ? h : w, outH = swaps ? w : h;
  std::vector<std::uint8_t> out(picture.rgba.size());
  for (std::size_t y = 0; y < outH; ++y)
    for (std::size_t x = 0; x < outW; ++x) {
      // The stored pixel that shows at (x, y) once upright.
      std::size_t sx = x, sy = y;
      // With 6, a stored 3 x 2 picture becomes 2 x 3, and its new top left pixel is stored (0, 1),
      // the old bottom left: a quarter turn clockwise.
      switch (orientation) {
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
      }
      std::memcpy(out.data() + 4 * (y * outW + x), picture.rgba.data() + 4 * (sy * w + sx), 4);
    }
  // Pixels and sides change together; the old width with the new pixels would shear every row.
  picture.rgba = std::move(out);
  picture.width = static_cast<std::int32_t>(outW);
  picture.height = static_cast<std::int32_t>(outH);
}

// Takes the image by value, so one of the right size is handed back as it came, bytes and padding
// included. Any other is turned to top-down RGB and resized, with no block averaging first.
SourceImage fitSourceImage(SourceImage image, std::int32_t width, std::int32_t height) {
  if (image.width == width && image.height == height) return image;
  if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return {};
  return coverFit(topDownRgb(image), image.width, image.height, width, height);
}

// On failure `bytes` is left empty and `error` names the file; on success `error` is cleared,
// which readPicture relies on.
bool readPictureFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  bytes.clear();
  const std::string prefix = "cannot read picture " + shownName(path) + ": ";
  const auto fail = [&](const std::string& reason) {
    error = prefix + reason;
    return false;
  };
  // What it is, before opening it: opening a FIFO with no writer would wait forever.
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) != 0)
    return fail(errno == ENOENT ? std::string("no such file") : std::string(std::strerror(errno)));
  if (S_ISDIR(info.st_mode)) return fail("it is a directory");
  if (S_ISFIFO(info.st_mode)) return fail("it is a FIFO, not a file");
  if (S_ISSOCK(info.st_mode)) return fail("it is a socket, not a file");
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return fail("it is a device, not a file");
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the check above;
  // O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string("it cannot be opened (") + std::strerror(errno) + ")");
  // The same checks on what was opened, in case the name changed meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return fail("it is not a regular file");
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxPictureFileBytes) {
    close(fd);
    return fail("it is larger than " + std::to_string(maxPictureFileBytes >> 20) + " MiB");
  }
  // One bounded read: at most the limit, and one byte more to see a file that grew.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t got = 0;
  // A read may give less than was asked for, so it is repeated until the buffer is full or the
  // file ends; one interrupted by a signal is tried again.
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may change errno.
      const int reason = errno;
      close(fd);
      bytes.clear();
      return fail(std::string("reading failed (") + std::strerror(reason) + ")");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > maxPictureFileBytes) {
      close(fd);
      bytes.clear();
      return fail("it is larger than " + std::to_string(maxPictureFileBytes >> 20) + " MiB");
    }
  }
  close(fd);
  // Drops the spare byte, and more if the file turned out shorter than it was measured.
  bytes.resize(got);
  error.clear();
  return true;
}

RgbaPicture readPicture(const std::filesystem::path& path, const PictureReader& decode, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!readPictureFile(path, bytes, error)) return {};
  RgbaPicture picture = decode(bytes, error);
  // `error` was empty before decoding, so text in it now is the decoder's and gets the file's name
  // put in front.
  if (!error.empty()) error = "cannot use picture " + shownName(path) + ": " + error;
  return picture;
}

// The decoder is captured by value, so the reader can be kept after this call returns.
PictureReader inThisProcess(Decoder decoder) {
  return [decoder](Bytes bytes, std::string& error) { return decodePictureRgba(bytes, decoder, error); };
}

RgbaPicture readPicture(const std::filesystem::path& path, Decoder decoder, std::string& error) {
  return readPicture(path, inThisProcess(decoder), error);
}

SourceImage loadPicture(const std::filesystem::path& path, Decoder decoder, std::int32_t width, std::int32_t height,
                        std::string& error) {
  const RgbaPicture picture = readPicture(path, decoder, error);
  // `error` decides, not the picture: nothing is fitted once there is a message.
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}

// Judges a file without decoding it, returning the header with `error` empty if it may go on. The
// steps build on each other: the format first, then the claimed size, then, for formats that allow
// it, whether the data can be all there.
PictureHeader checkPicture(Bytes bytes, std::string& error) {
  error.clear();
  if (bytes.empty()) return error = "the file is empty", PictureHeader{};
  const PictureHeader header = sniffPicture(bytes);
  if (header.format == PictureFormat::unknown)
    return error = "not a picture (PNG, JPEG, BMP, GIF, TGA, WebP and TIFF can be read)", header;
  if (header.width < 0)
    return error = std::string("the ") + formatName(header.format) +
                   " is corrupt (its first frame lies outside its screen)",
           header;
  // A JPEG is decoded at a reduced scale when it is large, down to an eighth
  // of each side; every other format decodes at its full size.
  const std::int64_t reduction = header.format == PictureFormat::jpeg ? jpegLargestReduction : 1;
  // A JPEG claiming 16000 x 12000 is measured at an eighth of each side, 2000 x 1500, or 12000000
  // bytes. The message still gives the size claimed.
  if (!fitsDecodeLimit(header.width / reduction, header.height / reduction))
    return error = tooLarge(header.width, header.height), header;
  // (The program's own BMP reader makes its own checks as it reads.)
  if (isPlainBmp(bytes)) return header;
  if (header.format == PictureFormat::jpeg && !jpegIsComplete(bytes))
    return error = "the JPEG is truncated or corrupt (it has no end-of-image marker)", header;
  if (header.format == PictureFormat::tga && !tgaIsComplete(bytes))
    return error = "the TGA is truncated or corrupt (its pixel data ends early)", header;
  // (A GIF's screen may be far larger than its frames: giflib checks the first frame itself.)
  if (header.format != PictureFormat::gif && !plausibleSize(header.format, header.width, header.height, bytes.size()))
    return error = "the " + std::string(formatName(header.format)) + " is truncated or corrupt (its header claims " +
                   std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " pixels, far more than the file could hold)",
           header;
  return header;
}

// The entry to decoding: no decoder is called unless checkPicture has passed the bytes.
RgbaPicture decodePictureRgba(Bytes bytes, Decoder decoder, std::string& error) {
  const PictureHeader header = checkPicture(bytes, error);
  if (!error.empty()) return {};
  if (isPlainBmp(bytes)) {
    SourceImageView view;
    // viewSourceImage sets `error` itself. The view's pixels are copied into the picture, which
    // does not point into `bytes` afterwards.
    if (!viewSourceImage(bytes, view, error)) return {};
    return rgbaFromBmp(view);
  }

  std::string reason;
  RgbaPicture picture = decoder(bytes, header.format, reason);
  // Pixels are the sign of success: a reason left by a decoder that did give pixels is ignored.
  if (picture.rgba.empty())
    return failed(error, std::string("the ") + formatName(header.format) + " is truncated or corrupt (" + reason + ")");
  // Measured again on the result, whose size may differ from the header's: a JPEG passed above on
  // its reduced size, and a header without a size passed as 0 x 0.
  if (!fitsDecodeLimit(picture.width, picture.height)) return failed(error, tooLarge(picture.width, picture.height));
  return picture;
}

SourceImage decodePicture(Bytes bytes, Decoder decoder, std::int32_t width, std::int32_t height, std::string& error) {
  const RgbaPicture picture = decodePictureRgba(bytes, decoder, error);
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}

// The order matters: readDefaultPicture takes the first that exists. Without an executable
// directory there is only the one place.
std::vector<std::filesystem::path> defaultPictureCandidates(const std::filesystem::path& executableDir) {
  std::vector<std::filesystem::path> candidates{sourceImagePath()};
  if (!executableDir.empty()) {
    candidates.push_back(executableDir / "resources" / "source.bmp");
    // For an executable in /opt/app/bin this leads into /opt/app/share. The ".." is resolved on
    // the text alone, without looking at the disk.
    candidates.push_back((executableDir / ".." / "share" / "pourtrait" / "source.bmp").lexically_normal());
  }
  return candidates;
}

RgbaPicture readDefaultPicture(const std::vector<std::filesystem::path>& candidates, const PictureReader& decode,
                               std::string& error) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The first candidate that exists is the one used, even if reading it fails; later ones are
    // not tried. With the error code passed in, a place that cannot be examined counts as absent
    // instead of throwing.
    if (std::filesystem::exists(candidate, ec)) return readPicture(candidate, decode, error);
  }
  if (candidates.empty()) return failed(error, "cannot read the default picture: nowhere to look");
  // Called for its message, as none of the candidates was found. The others are added to it: with
  // three, "; also looked for " the second " and " the third.
  readPicture(candidates.front(), decode, error);
  for (std::size_t k = 1; k < candidates.size(); ++k)
    error += (k == 1 ? "; also looked for " : " and ") + shownName(candidates[k]);
  return {};
}

SourceImage loadDefaultPicture(const std::vector<std::filesystem::path>& candidates, Decoder decoder,
                               std::int32_t width, std::int32_t height, std::string& error) {
  const RgbaPicture picture = readDefaultPicture(candidates, inThisProcess(decoder), error);
  return error.empty() ? fitPicture(picture, width, height) : SourceImage{};
}
