// Size plausibility: whether a header's claimed size could come out of the
// file and fits the decoding limit, checked before anything is decoded.
#include "picture.h"

#include "picture_bytes.h"

using namespace picture_bytes;

bool plausibleSize(PictureFormat format, std::int64_t width, std::int64_t height, std::size_t fileBytes) {
  const auto w = static_cast<std::uint64_t>(std::max<std::int64_t>(width, 0));
  const auto h = static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
  switch (format) {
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
