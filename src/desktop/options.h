// The command line, parsed once into one value before anything starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framing.h"

struct Options {
  std::optional<std::filesystem::path> picture;  // the first picture given; none: the default picture
  std::vector<std::filesystem::path> pictures;   // every picture given, in order
  std::optional<std::uint32_t> seed;             // none: the clock
  bool hold = false;                             // stop at the sharpest frame
  std::optional<std::filesystem::path> output;   // write one frame as a PNG, no window
  std::optional<std::int32_t> frame;             // which frame --output writes
  std::optional<std::filesystem::path> record;   // write every frame shown into this folder
  std::optional<std::int32_t> frames;            // end after this many frames
  std::optional<std::filesystem::path> video;    // write the pour as a video, no window
  std::optional<std::int32_t> videoWidth;        // the video's width (its height keeps 4:3, or the square's side)
  bool square = false;                           // the square around the container, not the whole frame
  bool outputIsFolder = false;                   // --output DIR: one file a picture, DIR/NAME.png
  bool videoIsFolder = false;                    // --video DIR: one video a picture, DIR/NAME.FORMAT
  std::string videoFormat = "mp4";               // with --video DIR: mp4, webm or gif
  int scale = 1;                                 // K: K times the size, K^2 times the balls
  FramingOptions framing;                        // --fit, --focus, --zoom
  bool anyGiven = false;                         // any argument at all: start-up failures end the start-up
};

// The zoom's range, as --zoom takes it and the window keeps it.
inline constexpr double minZoom = 0.1;
inline constexpr double maxZoom = 10.0;

// The options that pour what the window shows, for `pourtrait ... --output`
// to write it again bit for bit: the seed, the scale, the framing with its
// numbers in their shortest exact form, the frame when it is not the
// sharpest, and the picture (quoted for the shell where it must be).
std::string reproducingOptions(const Options& options, std::uint32_t seed, const FramingOptions& framing, int frame,
                               const std::optional<std::filesystem::path>& picture);

// Where a batch writes `picture`'s output: DIR/NAME.EXT after the picture's
// file name, with the extension replaced.
std::filesystem::path batchTarget(const Options& options, const std::filesystem::path& picture);

// Parses argv into `options`. Returns an exit status when the program is to
// stop at once: 0 after --help or --version (printed to `out`), 2 after a usage
// error (one line on `err`, with a hint to try --help).
std::optional<int> parseOptions(int argc, const char* const* argv, Options& options, std::FILE* out = stdout,
                                std::FILE* err = stderr);
