#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "capture.h"
#include "frame_pixels.h"
#include "prerun.h"
#include "run.h"
#include "shown_name.h"
#include "startup.h"
#include "video.h"

namespace {

// The width of a video unless --video-width says otherwise: 1080 lines, and
// 600 for a GIF; with --square as many columns as lines.
constexpr int maxVideoLines = 1080;
constexpr int maxGifLines = 600;

// About three seconds of the sharpest frame end a video by default.
constexpr int heldFrames = 90;

// "writing FILE: 40%", in place on a terminal, a line every 10% elsewhere.
void showProgress(const std::filesystem::path& path, int done, int total, int& shown) {
  const int percent = 100 * done / total;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  if (percent == shown || (!terminal && percent % 10 != 0 && done != total)) return;
  shown = percent;
  std::fprintf(stderr, terminal ? "\rwriting %s: %d%%" : "writing %s: %d%%\n", shownName(path).c_str(), percent);
  if (terminal && done == total) std::fputc('\n', stderr);
}

}  // namespace

int runToVideo(const Options& options, PourPicture& picture, const std::string& pictureError) {
  return runToTarget(options, *options.video, picture, pictureError, writeVideo);
}

bool writeVideo(const Options& options, const PreRunRecord& record, const std::filesystem::path& path,
                std::string& error) {
  // Even sizes, as 4:2:0 colour needs; at most 1080 lines unless asked, as
  // sharing sites take no more (1440 x 1080 at scales 3 and 4, or 1080 x
  // 1080 square), and a GIF, which compresses far less, at most 800 x 600
  // (600 x 600).
  const bool gif = videoKindOf(path) == VideoKind::gif;
  const int width = options.square ? windowHeight : windowWidth;  // the square: the middle columns
  const int lines = gif ? maxGifLines : maxVideoLines;
  const int outWidth = options.videoWidth ? *options.videoWidth / 2 * 2
                                          : std::min(width, options.square ? lines : lines * 4 / 3);
  const int outHeight = options.square ? outWidth : std::max(2, outWidth * 3 / 4 / 2 * 2);
  FramePixels frame(windowWidth, windowHeight);
  std::vector<std::uint32_t> palette;
  if (gif) {
    fillFrame(frame, record, preRunTickOf(sharpestFrame));  // the palette of the picture itself
    palette = fittedPalette(options.square ? squareOf(frame) : frame);
  }
  // A GIF stores every pixel that changes, frame after frame: above 640 x 480
  // it keeps every second frame (15 a second, frame 460 among them), so that
  // a scale-2 pour stays within what messengers and mail take.
  const int every = gif && outWidth * outHeight > 640 * 480 ? 2 : 1;
  VideoWriter writer;
  if (!writer.open(path, width, windowHeight, outWidth, outHeight, palette, error, 30 / every)) return false;
  // Frames 1 to N as the window would show them; by default the sharpest
  // frame, then three seconds of it held.
  const int frames = options.frames.value_or(sharpestFrame + heldFrames);
  int shown = -1;
  for (int f = 1; f <= frames; ++f) {
    if (options.frames || f <= sharpestFrame) {
      playTick(record, f);
      if (f <= sharpestFrame)
        fillFrame(frame, record, preRunTickOf(f));
      else
        fillFrame(frame);
    }
    if (f % every == 0 && !writer.add(frame, error)) return false;
    showProgress(path, f, frames, shown);
  }
  return writer.finish(error);
}
