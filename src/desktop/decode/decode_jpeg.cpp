#include "decode_jpeg.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <algorithm>

namespace {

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
  if (level < 0) {
    if (errors->base.num_warnings == 0) errors->base.format_message(info, errors->message);
    ++errors->base.num_warnings;
  }
}

// Room in the decoding budget for everything but the picture and the
// coefficients: libjpeg's row buffers and tables, and the program's own.
constexpr std::uint64_t otherMemory = 24u << 20;

// A progressive (or multi-scan) JPEG keeps every coefficient of the whole
// picture while it decodes, whatever the output scale: 128 bytes a block.
std::uint64_t coefficientBytes(const jpeg_decompress_struct& info) {
  if (!info.progressive_mode) return 0;
  std::uint64_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c)
    bytes += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks * 128;
  return bytes;
}

// The largest scale M/8 (M = 8 down to 1) whose result fits maxDecodedBytes
// and, with the coefficients and a second copy for turning it a quarter,
// the decoding budget. Returns the memory left for libjpeg, or 0 if none fits.
std::uint64_t chooseScale(jpeg_decompress_struct& info, bool turned) {
  const std::uint64_t coefficients = coefficientBytes(info);
  info.scale_denom = 8;
  for (unsigned num = 8; num >= 1; --num) {
    info.scale_num = num;
    jpeg_calc_output_dimensions(&info);
    const std::uint64_t picture = std::uint64_t{info.output_width} * info.output_height * 4;
    const std::uint64_t needed = picture * (turned ? 2 : 1) + coefficients + otherMemory;
    if (picture <= maxDecodedBytes && needed <= decodingBudget) return decodingBudget - picture * (turned ? 2 : 1);
  }
  return 0;
}

// CMYK as libjpeg gives it; Adobe's files store it inverted (255 is no ink).
void cmykToRgba(const std::uint8_t* in, std::uint8_t* out, std::size_t w, bool inverted) {
  for (std::size_t x = 0; x < w; ++x, in += 4, out += 4) {
    const unsigned k = inverted ? in[3] : 255u - in[3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = inverted ? in[c] : 255u - in[c];
      out[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
    out[3] = 255;
  }
}

void rgbToRgba(const std::uint8_t* in, std::uint8_t* out, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = 255;
  }
}

}  // namespace

int jpegOrientation(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 0xffffffffu) return 1;
  ExifData* data = exif_data_new_from_data(bytes.data(), static_cast<unsigned int>(bytes.size()));
  if (data == nullptr) return 1;
  int orientation = 1;
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
    if (value >= 1 && value <= 8) orientation = value;
  }
  exif_data_unref(data);
  return orientation;
}

RgbaPicture decodeJpegScaled(std::span<const std::uint8_t> bytes, std::string& error) {
  RgbaPicture picture;
  std::vector<std::uint8_t> row;
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = escapeOnError;
  errors.base.emit_message = keepWarning;
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&info);
    error = errors.message;
    return {};
  }
  // Turning a picture a quarter takes a second copy of it; the scale allows for that.
  const int orientation = jpegOrientation(bytes);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  const std::uint64_t forLibjpeg = chooseScale(info, orientation >= 5);
  if (forLibjpeg == 0) {
    jpeg_destroy_decompress(&info);
    error = "even at an eighth of its size it needs more than " + std::to_string(decodingBudget >> 20) +
            " MiB to decode";
    return {};
  }
  // A forged header that asks for more fails cleanly instead of exhausting memory.
  info.mem->max_memory_to_use = static_cast<long>(forLibjpeg);
  jpeg_start_decompress(&info);
  const std::size_t w = info.output_width, h = info.output_height;
  picture.width = static_cast<std::int32_t>(w);
  picture.height = static_cast<std::int32_t>(h);
  picture.rgba.resize(4 * w * h);
  row.resize(static_cast<std::size_t>(info.output_components) * w);
  while (info.output_scanline < info.output_height) {
    std::uint8_t* out = picture.rgba.data() + 4 * w * info.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    if (cmyk)
      cmykToRgba(row.data(), out, w, info.saw_Adobe_marker);
    else
      rgbToRgba(row.data(), out, w);
  }
  jpeg_finish_decompress(&info);
  const bool corrupt = errors.base.num_warnings > 0;
  jpeg_destroy_decompress(&info);
  if (corrupt) {
    error = errors.message;
    return {};
  }
  orientPicture(picture, orientation);
  return picture;
}
