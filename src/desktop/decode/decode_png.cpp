/*
 * Turns a PNG held in memory into 8-bit RGBA rows through libpng, which takes its input from a
 * callback and reports errors by longjmp. One PngSource on decodePng's stack is both the read
 * pointer and the error pointer, so the two callbacks share it. Limits are set before the header
 * is read, and the size in the header is checked before the picture is allocated.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "decoders.h"

namespace {

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string message;
};

void failPng(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// A short read is an error: libpng must never wait for bytes that cannot come.
void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // at never passes the size, so this subtraction cannot wrap.
  if (source->bytes.size() - source->at < length) png_error(png, "the file ends early");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

}  // namespace

RgbaPicture decodePng(std::span<const std::uint8_t> bytes, std::string& error) {
  PngSource source{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, failPng, ignoreWarning);
  if (png == nullptr) {
    error = "libpng could not start";
    return {};
  }
  png_infop info = png_create_info_struct(png);
  RgbaPicture picture;
  std::vector<png_bytep> rows;
  // Every png_error below lands here, so even the test for a null info has to come after it.
  // picture and rows are declared above, so the jump skips no destructor and the return frees
  // them.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    error = source.message;
    return {};
  }
  if (info == nullptr) png_error(png, "libpng could not start");
  png_set_read_fn(png, &source, readFromMemory);
  // Limits of our own: the picture's size, and what ancillary chunks may take.
  png_set_user_limits(png, 1u << 20, 1u << 20);
  png_set_chunk_cache_max(png, 1000);
  png_set_chunk_malloc_max(png, 16u << 20);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (std::uint64_t{w} * h * 4 > maxDecodedBytes) png_error(png, "it is larger than a picture may be");
  // Everything to 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers are spaced 4 * w bytes apart; a longer row would run into the next one, and
  // the last past the buffer.
  if (png_get_rowbytes(png, info) != 4 * std::size_t{w}) png_error(png, "unexpected row layout");
  picture.width = static_cast<std::int32_t>(w);
  picture.height = static_cast<std::int32_t>(h);
  picture.rgba.resize(4 * std::size_t{w} * h);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = picture.rgba.data() + 4 * std::size_t{w} * y;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return picture;
}
