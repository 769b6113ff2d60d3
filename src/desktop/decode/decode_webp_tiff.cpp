#include <tiffio.h>
#include <webp/decode.h>

#include <bit>
#include <cstring>

#include "decoders.h"

RgbaPicture decodeWebp(std::span<const std::uint8_t> bytes, std::string& error) {
  int w = 0, h = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &w, &h) == 0 || w <= 0 || h <= 0) {
    error = "libwebp cannot read its header";
    return {};
  }
  RgbaPicture picture;
  picture.width = w;
  picture.height = h;
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > maxDecodedBytes) {
    error = "it is larger than a picture may be";
    return {};
  }
  picture.rgba.resize(4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.rgba.data(), picture.rgba.size(), 4 * w) == nullptr) {
    error = "libwebp cannot decode it (an animation, or data that ends early)";
    return {};
  }
  return picture;
}

namespace {

struct TiffSource {
  std::span<const std::uint8_t> bytes;
  toff_t at = 0;
};

thread_local std::string tiffMessage;

void keepTiffError(const char*, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (tiffMessage.empty()) tiffMessage = text;
}
void ignoreTiffWarning(const char*, const char*, va_list) {}

tsize_t tiffRead(thandle_t handle, tdata_t out, tsize_t length) {
  auto* s = static_cast<TiffSource*>(handle);
  if (length < 0 || s->at > s->bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(s->bytes.size() - s->at, static_cast<std::size_t>(length));
  std::memcpy(out, s->bytes.data() + s->at, n);
  s->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<TiffSource*>(handle);
  const toff_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->bytes.size() : 0;
  s->at = base + offset;
  return s->at;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }

// The common kind, 8-bit RGB or grey in one plane, read a row at a time into
// the picture's own rows, and turned upright as its orientation tag says.
// libtiff's RGBA reader would decode a whole strip beside the picture first,
// and a picture stored as one strip is a whole second copy. Returns false,
// having read nothing, for every other kind; false with tiffMessage set if
// a row cannot be read.
bool readPlainRows(TIFF* tiff, RgbaPicture& picture) {
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples == 3;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
  if (bits != 8 || planar != PLANARCONFIG_CONTIG || !(rgb || grey) || TIFFIsTiled(tiff)) return false;
  const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
  if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != w * samples) return false;
  std::vector<std::uint8_t> row(w * samples);
  for (std::size_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      if (tiffMessage.empty()) tiffMessage = "libtiff cannot read row " + std::to_string(y);
      return false;
    }
    std::uint8_t* out = picture.rgba.data() + 4 * w * y;
    for (std::size_t x = 0; x < w; ++x, out += 4) {
      const std::uint8_t* in = row.data() + samples * x;
      out[0] = in[0], out[1] = in[rgb ? 1 : 0], out[2] = in[rgb ? 2 : 0], out[3] = 255;
    }
  }
  orientPicture(picture, orientation);
  return true;
}

}  // namespace

RgbaPicture decodeTiff(std::span<const std::uint8_t> bytes, std::string& error) {
  tiffMessage.clear();
  TIFFSetErrorHandler(keepTiffError);
  TIFFSetWarningHandler(ignoreTiffWarning);
  TiffSource source{bytes};
  TIFF* tiff =
      TIFFClientOpen("picture", "rm", &source, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, nullptr, nullptr);
  if (tiff == nullptr) {
    error = tiffMessage.empty() ? "libtiff cannot open it" : tiffMessage;
    return {};
  }
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  RgbaPicture picture;
  if (w == 0 || h == 0 || std::uint64_t{w} * h * 4 > maxDecodedBytes) {
    error = w == 0 || h == 0 ? "it has no pixels" : "it is larger than a picture may be";
  } else {
    picture.width = static_cast<std::int32_t>(w);
    picture.height = static_cast<std::int32_t>(h);
    picture.rgba.resize(4 * std::size_t{w} * h);
    // libtiff fills 32-bit words whose lowest byte is red: RGBA bytes on a
    // little-endian machine, swapped below otherwise.
    auto* words = reinterpret_cast<std::uint32_t*>(picture.rgba.data());
    if (readPlainRows(tiff, picture)) {
      // read row by row: no strip buffer beside the picture
    } else if (!tiffMessage.empty()) {
      error = tiffMessage;
      picture = {};
    } else if (TIFFReadRGBAImageOriented(tiff, w, h, words, ORIENTATION_TOPLEFT, 1) == 0) {
      error = tiffMessage.empty() ? "libtiff cannot decode it" : tiffMessage;
      picture = {};
    } else if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t k = 0; k < picture.rgba.size(); k += 4) {
        std::swap(picture.rgba[k], picture.rgba[k + 3]);
        std::swap(picture.rgba[k + 1], picture.rgba[k + 2]);
      }
    }
  }
  TIFFClose(tiff);
  return picture;
}
