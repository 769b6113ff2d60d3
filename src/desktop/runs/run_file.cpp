/*
 * Writes one frame of a recorded pour without a window: runToFile passes writeFrame to
 * runToTarget, which calls it only once the record is prepared.
 */
#include <cstdio>

#include "capture.h"
#include "frame_pixels.h"
#include "prerun.h"
#include "run.h"
#include "shown_name.h"
#include "startup.h"

int runToTarget(const Options& options, const std::filesystem::path& target, PourPicture& picture,
                const std::string& pictureError, WriteRecorded write) {
  PreRunRecord record;
  // Ends without a message here: only the writer hands back an error text to print.
  if (!prepareRecordedPour(options, target, picture, pictureError, record)) return 1;
  std::string error;
  if (!write(options, record, target, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s\n", shownName(target).c_str());
  return 0;
}

int runToFile(const Options& options, PourPicture& picture, const std::string& pictureError) {
  return runToTarget(options, *options.output, picture, pictureError, writeFrame);
}

bool writeFrame(const Options& options, const PreRunRecord& record, const std::filesystem::path& path,
                std::string& error) {
  // Up to the sharpest frame the pre-run has every frame already; beyond it
  // the pour goes on from there, as fast as the simulation goes.
  const int last = options.frame.value_or(sharpestFrame);
  FramePixels frame(windowWidth, windowHeight);
  if (last <= sharpestFrame) {
    fillFrame(frame, record, preRunTickOf(last));
  } else {
    // With the sharpest frame at 460, frame 461 plays ticks 1 to 461 in order and draws only the
    // last.
    for (int f = 1; f <= last; ++f) playTick(record, f);
    fillFrame(frame);
  }
  // The square is cut from the finished full-size frame.
  return saveFrame(options.square ? squareOf(frame) : frame, path, error);
}
