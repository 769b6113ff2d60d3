/*
 * Decodes a JPEG in memory to opaque 8-bit RGBA through libjpeg, at a reduced scale where the
 * wanted size allows. Two of libjpeg's error callbacks are replaced: a fatal error jumps back into
 * decodeJpegScaled, and a warning is counted and the first one's text kept. Either way the caller
 * gets an empty picture and that text.
 */
#include "decode_jpeg.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>

namespace {

// `base` must stay the first member: libjpeg holds a pointer to it alone, and the callbacks cast
// that pointer back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default ends the process; this returns to the decoder instead.
[[noreturn]] void escapeOnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  errors->base.format_message(info, errors->message);
  std::longjmp(errors->escape, 1);
}

// Warnings (corrupt data, premature end) are counted, not printed.
void keepWarning(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  // libjpeg gives warnings a negative level and trace messages 0 or more; the latter are dropped.
  if (level < 0) {
    if (errors->base.num_warnings == 0) errors->base.format_message(info, errors->message);
    ++errors->base.num_warnings;
  }
}

}  // namespace

RgbaPicture decodeJpegScaled(std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height,
                             std::string& error) {
  // Both are declared ahead of setjmp, as longjmp runs no destructors for objects made after it.
  RgbaPicture picture;
  std::vector<std::uint8_t> row;
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = escapeOnError;
  errors.base.emit_message = keepWarning;
  // Set before the first libjpeg call that can fail; escapeOnError lands here with a nonzero
  // value.
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&info);
    error = errors.message;
    return {};
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Set between reading the header, which picks a default, and starting, which fixes it. The row
  // buffer counts on three bytes a pixel.
  info.out_color_space = JCS_RGB;
  // Cover scale of the full picture; keep at least twice that.
  const double cover = std::max(static_cast<double>(width) / info.image_width,
                                static_cast<double>(height) / info.image_height);
  info.scale_num = 1;
  info.scale_denom = 1;
  // From the smallest scale up. A 6000 x 4000 photo for 800 x 600 has a cover of 0.15, so 0.3 is
  // needed: 1/8 and 1/4 are too small, 1/2 is taken and 3000 x 2000 decoded. If none is enough,
  // 1/1 stays.
  for (unsigned denom = 8; denom > 1; denom /= 2)
    if (1.0 / denom >= 2 * cover) {
      info.scale_denom = denom;
      break;
    }
  jpeg_start_decompress(&info);
  const std::size_t w = info.output_width, h = info.output_height;
  picture.width = static_cast<std::int32_t>(w);
  picture.height = static_cast<std::int32_t>(h);
  picture.rgba.resize(4 * w * h);
  row.resize(3 * w);
  while (info.output_scanline < info.output_height) {
    // Taken before the read, which moves output_scanline on.
    const std::size_t y = info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    std::uint8_t* out = picture.rgba.data() + 4 * w * y;
    for (std::size_t x = 0; x < w; ++x) {
      out[4 * x] = row[3 * x];
      out[4 * x + 1] = row[3 * x + 1];
      out[4 * x + 2] = row[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  // Counted after finishing, which can still raise warnings as it reads to the end of the image.
  const bool corrupt = errors.base.num_warnings > 0;
  jpeg_destroy_decompress(&info);
  if (corrupt) {
    error = errors.message;
    return {};
  }
  return picture;
}
