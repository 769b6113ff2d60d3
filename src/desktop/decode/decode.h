// The decoder the program uses: each format goes to its own library, which
// decodes straight into RGBA with explicit limits (decoders.h, decode_jpeg.h);
// TGA and the BMPs that the program's own reader does not take (other depths,
// run-length coded) go through SDL2_image. Sniffing, limits and fitting
// around it are SDL-free (picture.h).
#pragma once

#include "picture.h"

// A Decoder (see picture.h). GIF gives its first frame.
RgbaPicture decodeAnyPicture(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error);
