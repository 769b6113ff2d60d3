// The formats' own libraries, each decoding straight into RGBA rows with
// explicit limits, so that a hostile file gives an error and never a crash,
// a hang or a huge allocation: libpng, giflib, libwebp and libtiff, and a
// TGA reader of the program's own. (JPEG is in decode_jpeg.h.) Each returns an empty picture and sets `error` to the
// library's reason on failure; none prints anything.
#pragma once

#include <span>
#include <string>

#include "picture.h"

// PNG through libpng: palettes, grey and 16-bit channels become 8-bit RGBA,
// as SDL2_image gives them. A file that ends before its last row is refused.
RgbaPicture decodePng(std::span<const std::uint8_t> bytes, std::string& error);

// The first frame of a GIF through giflib, at the frame's own size; its
// transparent colour becomes alpha 0.
RgbaPicture decodeGif(std::span<const std::uint8_t> bytes, std::string& error);

// A still WebP through libwebp.
RgbaPicture decodeWebp(std::span<const std::uint8_t> bytes, std::string& error);

// The first page of a TIFF through libtiff, upright as its orientation tag says.
RgbaPicture decodeTiff(std::span<const std::uint8_t> bytes, std::string& error);

// A TGA: colour-mapped, true-colour or grey, uncompressed or run-length,
// 8 to 32 bits a pixel, rows in either order.
RgbaPicture decodeTga(std::span<const std::uint8_t> bytes, std::string& error);
