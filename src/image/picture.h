// Any picture a user has, fitted to the frame.
//
// A picture file goes through three steps, none of which needs SDL:
// 1. sniffing: the format and the size its header claims, so that a forged
//    header is refused before anything is decoded (`maxDecodedBytes`);
// 2. decoding, by a `Decoder` the caller supplies (the program uses SDL2_image),
//    to 8-bit RGBA rows, top row first; a 24-bit uncompressed BMP instead goes
//    through the program's own reader, so its colours are exactly the file's;
// 3. fitting: transparent pixels are blended over the background (25, 25, 25),
//    then the picture is scaled to cover the frame, centred, and the overflow
//    is cut. A picture of exactly the frame's size is used pixel for pixel.
// The result is a SourceImage of the frame's size, as the BMP reader keeps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "source_image.h"

// The most that decoding one picture may take, as 8-bit RGBA.
inline constexpr std::uint64_t maxDecodedBytes = 256ull << 20;

enum class PictureFormat { unknown, bmp, png, jpeg, gif, tga, webp, tiff };

struct PictureHeader {
  PictureFormat format = PictureFormat::unknown;
  std::int64_t width = 0;  // as the header claims; 0 when it could not be read, -1 when it contradicts itself
  std::int64_t height = 0;
};

// Name for messages: "PNG", "JPEG", ...
const char* formatName(PictureFormat format);

// The format and claimed size of a picture held in memory. Reads only the
// headers; an unknown format gives PictureFormat::unknown.
PictureHeader sniffPicture(std::span<const std::uint8_t> bytes);

// Whether a JPEG's entropy-coded data reaches its end-of-image marker: a
// truncated file does not, and libjpeg would quietly pad it with grey.
bool jpegIsComplete(std::span<const std::uint8_t> bytes);

struct RgbaPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first
};

// Decodes a picture of a sniffed format that will be fitted to width x height;
// a decoder may decode a large picture at a reduced size, no smaller than
// twice what covering needs. On failure returns an empty picture and sets
// `error` to the decoder's reason.
using Decoder = RgbaPicture (*)(std::span<const std::uint8_t> bytes, PictureFormat format, std::int32_t width,
                                std::int32_t height, std::string& error);

// Blends over (25, 25, 25) and scales to cover width x height (a box filter
// when shrinking, Catmull-Rom when enlarging), centred, overflow cut.
SourceImage fitPicture(const RgbaPicture& picture, std::int32_t width, std::int32_t height);

// A BMP from the program's own reader, fitted the same way; one of exactly
// width x height comes back unchanged.
SourceImage fitSourceImage(SourceImage image, std::int32_t width, std::int32_t height);

// Sniffs, decodes and fits a picture held in memory to width x height. On
// failure returns an empty image and sets `error` to the problem.
SourceImage decodePicture(std::span<const std::uint8_t> bytes, Decoder decoder, std::int32_t width,
                          std::int32_t height, std::string& error);

// Reads, decodes and fits a picture file to width x height. On failure
// returns an empty image and sets `error` to one line that names the file and
// the problem.
SourceImage loadPicture(const std::filesystem::path& path, Decoder decoder, std::int32_t width, std::int32_t height,
                        std::string& error);

// Where the default picture is looked for, in order: resources/source.bmp
// under the working directory, then the copy beside the executable (the build
// tree) and the one in the install prefix's data folder.
std::vector<std::filesystem::path> defaultPictureCandidates(const std::filesystem::path& executableDir);

// The default picture: the first candidate that exists. If none does, the
// first one's message also says where else the program looked.
SourceImage loadDefaultPicture(const std::vector<std::filesystem::path>& candidates, Decoder decoder,
                               std::int32_t width, std::int32_t height, std::string& error);
