// JPEG through libjpeg directly: its DCT scaling decodes a large photo at a
// fraction of its size, it reads CMYK and YCCK, and its warnings tell a
// corrupt file from a good one. The EXIF orientation (through libexif) turns
// the result upright, as photo viewers and browsers show it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

// Decodes at the largest of 8/8, 7/8, ..., 1/8 scale whose result fits
// maxDecodedBytes, then turns the picture upright. On failure (or any warning
// of corrupt data) returns an empty picture and sets `error`.
RgbaPicture decodeJpegScaled(std::span<const std::uint8_t> bytes, std::string& error);

// The EXIF orientation of a JPEG, 1 to 8; 1 (as stored) when it has none.
int jpegOrientation(std::span<const std::uint8_t> bytes);
