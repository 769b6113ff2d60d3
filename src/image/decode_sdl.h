// The one part of the picture subsystem that needs SDL: decoding through
// SDL2_image. Everything around it (sniffing, limits, fitting) is SDL-free.
#pragma once

#include "picture.h"

// A Decoder (see picture.h): SDL2_image's loader for the sniffed format, its
// result converted to 8-bit RGBA. GIF gives its first frame. JPEG goes to
// libjpeg directly (decode_jpeg.h).
RgbaPicture decodeWithSdlImage(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error);
