// Any picture a user has, fitted to the frame.
//
// A picture file goes through three steps, none of which needs SDL:
// 1. sniffing: the format and the size its header claims, so that a forged
//    header is refused before anything is decoded (`maxDecodedBytes`);
// 2. decoding, by a `Decoder` the caller supplies (the program uses SDL2_image),
//    to 8-bit RGBA rows, top row first; a 24-bit uncompressed BMP instead goes
//    through the program's own reader, so its colours are exactly the file's;
// 3. fitting, once the pre-run has shown where the pile settled (framing.h):
//    transparent pixels are blended over the background (25, 25, 25), then the
//    picture is scaled and placed; by default it covers the frame, centred,
//    and the overflow is cut. A picture of exactly the frame's size is used
//    pixel for pixel.
// The result of fitting is a SourceImage of the frame's size, as the BMP
// reader keeps it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source_image.h"

// The most that decoding one picture may take, as 8-bit RGBA.
inline constexpr std::uint64_t maxDecodedBytes = 256ull << 20;

// All the memory that decoding one picture may take, the decoded picture
// included: decoders budget within it, and the decoding process is held to it.
inline constexpr std::uint64_t decodingBudget = maxDecodedBytes * 3 / 2;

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

// Whether a TGA holds all the pixel data its header claims (walking the run
// lengths of a compressed one without decoding it): a file cut short is
// otherwise decoded with its missing rows black.
bool tgaIsComplete(std::span<const std::uint8_t> bytes);

// Whether a picture this many pixels could come out of `fileBytes` bytes of
// `format` at the best compression the format allows; a header claiming far
// more is refused before anything is allocated. Formats without such a bound
// always pass.
bool plausibleSize(PictureFormat format, std::int64_t width, std::int64_t height, std::size_t fileBytes);

struct RgbaPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top row first, upright
  bool exact = false;              // from the program's own BMP reader: fitted without pre-averaging
};

// Turns a picture stored with EXIF orientation 1 to 8 upright, as viewers
// show it: 2 mirrors it, 3 turns it half round, 4 flips it, 5 transposes it,
// 6 turns it a quarter clockwise, 7 transverses it and 8 turns it a quarter
// anticlockwise. Orientations 5 to 8 swap width and height; 1 and unknown
// values leave it as it is.
void orientPicture(RgbaPicture& picture, int orientation);

// A JPEG may be decoded down to an eighth of each side, so its header may
// claim up to 64 times the pixels of the decoding limit.
inline constexpr std::int64_t jpegLargestReduction = 8;

// Decodes a picture of a sniffed format, turned upright where the file says
// how it is to be shown. A decoder may decode a large picture at a reduced
// size, the largest that fits maxDecodedBytes. On failure returns an empty
// picture and sets `error` to the decoder's reason.
using Decoder = RgbaPicture (*)(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error);
// A decoder's reason that starts so ("a kind of TIFF that cannot be read
// (...)") says the file is whole but of a kind it cannot read, and is given
// as it is, not as a file truncated or corrupt.
inline constexpr std::string_view unreadableKind = "a kind of ";

// The picture blended over the background as top-down RGB, averaged over
// block x block squares; the rows and columns that do not fill a block are cut
// evenly from both sides (cutX, cutY pixels before the first block).
struct BlendedPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t cutX = 0;
  std::int32_t cutY = 0;
  std::int32_t block = 1;
  std::vector<std::uint8_t> rgb;  // empty for an empty picture
};
BlendedPicture blendOverBackground(const RgbaPicture& picture, std::size_t block);

// The block that leaves at least a halving to the resizer when a picture is
// scaled by `scale`: 1 unless it shrinks to less than a quarter.
std::size_t prefilterBlock(double scale);

// Top-down RGB of width x height in the reader's layout: bottom-up BGR rows.
SourceImage fromTopDownRgb(const std::vector<std::uint8_t>& rgb, std::int32_t width, std::int32_t height);

// Blends over (25, 25, 25) and scales to cover width x height (a box filter
// when shrinking, Catmull-Rom when enlarging), centred, overflow cut.
SourceImage fitPicture(const RgbaPicture& picture, std::int32_t width, std::int32_t height);

// A BMP from the program's own reader, fitted the same way; one of exactly
// width x height comes back unchanged.
SourceImage fitSourceImage(SourceImage image, std::int32_t width, std::int32_t height);

// Every check made of a picture held in memory before it is decoded: a known
// format, a size within the decoding limit (a JPEG's within 8 times each side),
// and no sign of a file cut short or a header claiming more than the file
// holds. On failure sets `error` to the problem; the header says what was
// sniffed either way. (The web page checks a photo with this before the
// browser decodes it.)
PictureHeader checkPicture(std::span<const std::uint8_t> bytes, std::string& error);

// Sniffs and decodes a picture held in memory, without fitting it. On failure
// returns an empty picture and sets `error` to the problem.
RgbaPicture decodePictureRgba(std::span<const std::uint8_t> bytes, Decoder decoder, std::string& error);

// The largest picture file that is read at all.
inline constexpr std::uint64_t maxPictureFileBytes = 256ull << 20;

// Reads a picture file whole, with one bounded read: only a regular file of
// at most maxPictureFileBytes; a FIFO, a device, a socket or a directory is
// refused at once, with the reason. On failure sets `error` to one line
// naming the file ("cannot read picture FILE: ...") and returns false.
bool readPictureFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error);

// Sniffs and decodes the bytes of a picture file: decodePictureRgba with a
// decoder, here or behind a fence in another process.
using PictureReader = std::function<RgbaPicture(std::span<const std::uint8_t> bytes, std::string& error)>;
PictureReader inThisProcess(Decoder decoder);

// Reads and decodes a picture file. On failure returns an empty picture and
// sets `error` to one line that names the file and the problem.
RgbaPicture readPicture(const std::filesystem::path& path, const PictureReader& decode, std::string& error);
RgbaPicture readPicture(const std::filesystem::path& path, Decoder decoder, std::string& error);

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
RgbaPicture readDefaultPicture(const std::vector<std::filesystem::path>& candidates, const PictureReader& decode,
                               std::string& error);
// The same, fitted to width x height.
SourceImage loadDefaultPicture(const std::vector<std::filesystem::path>& candidates, Decoder decoder,
                               std::int32_t width, std::int32_t height, std::string& error);
