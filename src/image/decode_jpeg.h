// JPEG through libjpeg directly, for speed: its DCT scaling decodes a large
// photo at a fraction of its size in a fraction of the time, and its warnings
// tell a corrupt file from a good one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "picture.h"

// Decodes at the smallest of 1/1, 1/2, 1/4 and 1/8 scale that still leaves at
// least twice the size needed to cover width x height. On failure (or any
// warning of corrupt data) returns an empty picture and sets `error`.
RgbaPicture decodeJpegScaled(std::span<const std::uint8_t> bytes, std::int32_t width, std::int32_t height,
                             std::string& error);
