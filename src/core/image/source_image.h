// The picture that the settled balls form.
//
// Reads 24-bit uncompressed Windows BMPs (BITMAPINFOHEADER or a later header
// version) of any size, little-endian; picture.h fits them to the frame. Rows are kept bottom-up, as
// plain BMPs store them; a top-down file (negative height) is flipped on load,
// so `pixels` always has the bottom row first. Each row is 3 * width bytes of
// blue, green, red followed by rowPadding fill bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

struct SourceImage {
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows held in pixels, always positive
  std::int8_t rowPadding = 0;
  std::vector<std::uint8_t> pixels;  // empty when nothing was loaded
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr int frameHeight = 480;  // the height of the frame a lookup flips with

// Fill bytes per row: (4 - (3 * width) mod 4) mod 4, 0..3 for a positive width.
std::int8_t rowPaddingFor(std::int32_t width);

// Where a valid 24-bit uncompressed BMP keeps its pixels, found with every
// check that parseSourceImage makes, copying nothing. `pixels` is the pixel
// array inside the file's bytes: rows of 3 * width + rowPadding bytes,
// bottom-up unless topDown.
struct SourceImageView {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int8_t rowPadding = 0;
  bool topDown = false;
  std::span<const std::uint8_t> pixels;
};
bool viewSourceImage(std::span<const std::uint8_t> bytes, SourceImageView& view, std::string& error);

// Parses a whole BMP file held in memory. On failure returns an empty image and
// sets `error` to the reason, e.g. "not a 24-bit uncompressed BMP"; on success
// clears `error`.
SourceImage parseSourceImage(std::span<const std::uint8_t> bytes, std::string& error);

// "resources/source.bmp" under the working directory, with the native separator.
std::filesystem::path sourceImagePath();

// Colour of the pixel under window position (px, py): column trunc(px),
// bottom-up row trunc(flipHeight - py), flipHeight being the frame's height.
// Positions off the picture are clamped to its edge; an empty image gives black.
Color colorAt(const SourceImage& image, float px, float py, std::int32_t flipHeight = frameHeight);
