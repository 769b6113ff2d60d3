// --video: the pour written as a video file through Debian's libav
// libraries: .mp4 as H.264, .webm as VP9, and .gif with a palette fitted to
// the picture. Frames come from the same pixel buffer as every other output.
// The file is written under a temporary name beside it that keeps its
// extension, and renamed into place only when it is whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_pixels.h"

enum class VideoKind { mp4, webm, gif };

// The kind that a file's extension asks for, if it is one of them.
std::optional<VideoKind> videoKindOf(const std::filesystem::path& path);

// The 255 colours that best stand for a frame (median cut), and the
// background's own: for the GIF of a pour, the sharpest frame's.
std::vector<std::uint32_t> fittedPalette(const FramePixels& frame);

class VideoWriter {
 public:
  VideoWriter();
  ~VideoWriter();  // an unfinished file is removed
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Starts a video of frames of width x height, written at outWidth x
  // outHeight, `fps` frames a second. A GIF needs its palette (fittedPalette).
  // Frames given wider than `width` give their middle `width` columns: the
  // square around the container, with a width of `height`.
  bool open(const std::filesystem::path& path, int width, int height, int outWidth, int outHeight,
            const std::vector<std::uint32_t>& palette, std::string& error, int fps = 30);
  bool add(const FramePixels& frame, std::string& error);
  // Flushes the encoder, ends the file and renames it into place.
  bool finish(std::string& error);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
