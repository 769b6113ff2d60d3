#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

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

// Not damaged: a kind that neither libtiff's reader nor the program's own takes.
std::string unreadableKindOf(const std::string& why) {
  return std::string(unreadableKind) + "TIFF that cannot be read (" + why + ")";
}

// libtiff says "Sorry, ..." of what it was not made to read (a kind of
// picture, a compression left out of the build); anything else is damage.
std::string failureOf(const std::string& message) {
  return message.starts_with("Sorry") ? unreadableKindOf(message) : message;
}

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

// The samples that libtiff's RGBA reader refuses ("can not handle images with
// 32-bit samples", "Sorry, can not handle image" for 16-bit CMYK): floating
// point of 16, 32 or 64 bits, integers of 32 bits, and 16-bit CMYK; grey,
// RGB or CMYK, with or without alpha, in strips or tiles, in one plane or
// one a sample. Each sample is brought to 0..1 (floating point over
// SMinSampleValue..SMaxSampleValue when the file gives them, else 0..1,
// clamped), then to 8 bits, and CMYK becomes RGB as libtiff turns 8-bit CMYK.
class WideSamples {
 public:
  // Whether the picture is of these kinds; if not, nothing is read.
  bool take(TIFF* tiff) {
    tiff_ = tiff;
    std::uint16_t photometric = 0, inks = INKSET_CMYK, extraCount = 0;
    std::uint16_t* extras = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format_);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar_);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    const bool floating = format_ == SAMPLEFORMAT_IEEEFP && (bits_ == 16 || bits_ == 32 || bits_ == 64);
    const bool integer = (format_ == SAMPLEFORMAT_UINT || format_ == SAMPLEFORMAT_INT) && bits_ == 32;
    const bool cmyk16 = photometric == PHOTOMETRIC_SEPARATED && format_ == SAMPLEFORMAT_UINT && bits_ == 16;
    if (!floating && !integer && !cmyk16) return false;
    white_ = photometric == PHOTOMETRIC_MINISWHITE;
    cmyk_ = photometric == PHOTOMETRIC_SEPARATED;
    if (photometric == PHOTOMETRIC_MINISBLACK || white_)
      colours_ = 1;
    else if (photometric == PHOTOMETRIC_RGB)
      colours_ = 3;
    else if (cmyk_ && inks == INKSET_CMYK)
      colours_ = 4;
    else
      return false;
    if (samples_ < colours_ || samples_ > 16 || (planar_ != PLANARCONFIG_CONTIG && planar_ != PLANARCONFIG_SEPARATE))
      return false;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) && extraCount > 0 && samples_ > colours_) {
      alpha_ = extras[0] == EXTRASAMPLE_ASSOCALPHA || extras[0] == EXTRASAMPLE_UNASSALPHA;
      premultiplied_ = extras[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    double low = 0, high = 0;
    if (floating && TIFFGetField(tiff, TIFFTAG_SMINSAMPLEVALUE, &low) &&
        TIFFGetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, &high) && high > low)
      low_ = low, high_ = high;
    return true;
  }

  // Reads every row into the picture. False, with tiffMessage set, if one cannot be read.
  bool read(RgbaPicture& picture) {
    const auto w = static_cast<std::size_t>(picture.width), h = static_cast<std::size_t>(picture.height);
    const std::size_t bytes = bits_ / 8, planes = planar_ == PLANARCONFIG_SEPARATE ? samples_ : 1;
    const std::size_t perPlane = planar_ == PLANARCONFIG_SEPARATE ? 1 : samples_;
    // Every buffer beside the picture is held to the size a picture may take, whatever the file claims.
    if (std::uint64_t{w} * samples_ * bytes > maxDecodedBytes) return fail("its rows are larger than a picture may be");
    std::vector<std::uint8_t> row(w * samples_ * bytes);
    const bool tiled = TIFFIsTiled(tiff_) != 0;
    std::uint32_t tileW = 0, tileH = 0;
    std::vector<std::uint8_t> tile, band;
    if (tiled) {
      TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileW);
      TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileH);
      const tmsize_t tileBytes = TIFFTileSize(tiff_);
      if (tileW == 0 || tileH == 0 || tileBytes <= 0 ||
          static_cast<std::uint64_t>(tileBytes) != std::uint64_t{tileW} * tileH * perPlane * bytes)
        return fail("libtiff gives tiles of an unexpected size");
      if (static_cast<std::uint64_t>(tileBytes) > maxDecodedBytes ||
          std::uint64_t{w} * tileH * samples_ * bytes > maxDecodedBytes)
        return fail("its tiles are larger than a picture may be");
      tile.resize(static_cast<std::size_t>(tileBytes));
      band.resize(w * tileH * samples_ * bytes);
    } else if (static_cast<std::uint64_t>(TIFFScanlineSize(tiff_)) != w * perPlane * bytes) {
      return fail("libtiff gives rows of an unexpected size");
    }
    std::vector<std::uint8_t> plane(tiled ? 0 : w * bytes);
    for (std::size_t y = 0; y < h; ++y) {
      if (tiled) {
        // A band of tiles at a time, its samples side by side as in one plane.
        if (y % tileH == 0) {
          for (std::size_t s = 0; s < planes; ++s)
            for (std::size_t x0 = 0; x0 < w; x0 += tileW) {
              if (TIFFReadTile(tiff_, tile.data(), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y), 0,
                               static_cast<std::uint16_t>(s)) < 0)
                return fail("libtiff cannot read the tile at row " + std::to_string(y));
              const std::size_t across = std::min<std::size_t>(tileW, w - x0);
              for (std::size_t r = 0; r < tileH && y + r < h; ++r)
                for (std::size_t x = 0; x < across; ++x)
                  for (std::size_t k = 0; k < perPlane; ++k)
                    std::memcpy(band.data() + ((r * w + x0 + x) * samples_ + s + k) * bytes,
                                tile.data() + ((r * tileW + x) * perPlane + k) * bytes, bytes);
            }
        }
        std::memcpy(row.data(), band.data() + (y % tileH) * w * samples_ * bytes, row.size());
      } else if (planes == 1) {
        if (TIFFReadScanline(tiff_, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
          return fail("libtiff cannot read row " + std::to_string(y));
      } else {
        for (std::size_t s = 0; s < planes; ++s) {
          if (TIFFReadScanline(tiff_, plane.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s)) < 0)
            return fail("libtiff cannot read row " + std::to_string(y));
          for (std::size_t x = 0; x < w; ++x)
            std::memcpy(row.data() + (x * samples_ + s) * bytes, plane.data() + x * bytes, bytes);
        }
      }
      convertRow(row.data(), picture.rgba.data() + 4 * w * y, w);
    }
    return true;
  }

 private:
  bool fail(const std::string& why) {
    if (tiffMessage.empty()) tiffMessage = why;
    return false;
  }

  // A half-precision float's bits as a float.
  static float fromHalf(std::uint16_t half) {
    const std::uint32_t sign = (half >> 15) & 1, exponent = (half >> 10) & 31, mantissa = half & 1023;
    float magnitude = 0;
    if (exponent == 0)
      magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // subnormal
    else if (exponent == 31)
      magnitude = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    else
      magnitude = std::ldexp(static_cast<float>(mantissa + 1024), static_cast<int>(exponent) - 25);
    return sign != 0 ? -magnitude : magnitude;
  }

  // One sample, brought to 0..1 (libtiff gives samples in the machine's byte order).
  double unit(const std::uint8_t* p) const {
    if (format_ == SAMPLEFORMAT_IEEEFP) {
      double v = 0;
      if (bits_ == 16) {
        std::uint16_t half = 0;
        std::memcpy(&half, p, 2);
        v = fromHalf(half);
      } else if (bits_ == 32) {
        float f = 0;
        std::memcpy(&f, p, 4);
        v = f;
      } else {
        std::memcpy(&v, p, 8);
      }
      v = (v - low_) / (high_ - low_);
      return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
    }
    if (bits_ == 16) {
      std::uint16_t v = 0;
      std::memcpy(&v, p, 2);
      return v / 65535.0;
    }
    if (format_ == SAMPLEFORMAT_INT) {
      std::int32_t v = 0;
      std::memcpy(&v, p, 4);
      return v <= 0 ? 0.0 : v / 2147483647.0;
    }
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v / 4294967295.0;
  }

  static std::uint8_t byte(double unit) { return static_cast<std::uint8_t>(unit * 255 + 0.5); }

  void convertRow(const std::uint8_t* in, std::uint8_t* out, std::size_t w) const {
    const std::size_t bytes = bits_ / 8;
    for (std::size_t x = 0; x < w; ++x, in += samples_ * bytes, out += 4) {
      double v[4] = {};
      for (std::size_t k = 0; k < colours_; ++k) v[k] = unit(in + k * bytes);
      const double a = alpha_ ? unit(in + colours_ * bytes) : 1.0;
      if (premultiplied_)
        for (std::size_t k = 0; k < colours_; ++k) v[k] = a > 0 ? std::min(1.0, v[k] / a) : 0.0;
      if (cmyk_) {
        const unsigned k = 255u - byte(v[3]);
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(k * (255u - byte(v[c])) / 255u);
      } else if (colours_ == 1) {
        out[0] = out[1] = out[2] = byte(white_ ? 1 - v[0] : v[0]);
      } else {
        for (int c = 0; c < 3; ++c) out[c] = byte(v[c]);
      }
      out[3] = byte(a);
    }
  }

  TIFF* tiff_ = nullptr;
  std::uint16_t bits_ = 0, samples_ = 0, format_ = SAMPLEFORMAT_UINT, planar_ = PLANARCONFIG_CONTIG;
  std::size_t colours_ = 0;
  bool white_ = false, cmyk_ = false, alpha_ = false, premultiplied_ = false;
  double low_ = 0, high_ = 1;
};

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
    WideSamples wide;
    char refusal[1024] = "";
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (readPlainRows(tiff, picture)) {
      // read row by row: no strip buffer beside the picture
    } else if (!tiffMessage.empty()) {
      error = tiffMessage;
      picture = {};
    } else if (wide.take(tiff)) {
      if (wide.read(picture)) {
        orientPicture(picture, orientation);
      } else {
        error = failureOf(tiffMessage);
        picture = {};
      }
    } else if (TIFFRGBAImageOK(tiff, refusal) == 0) {
      error = unreadableKindOf(refusal[0] != '\0' ? refusal : "libtiff cannot read its kind");
      picture = {};
    } else if (TIFFReadRGBAImageOriented(tiff, w, h, words, ORIENTATION_TOPLEFT, 1) == 0) {
      error = failureOf(tiffMessage.empty() ? "libtiff cannot decode it" : tiffMessage);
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
