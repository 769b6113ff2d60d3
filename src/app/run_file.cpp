#include <cstdio>

#include "capture.h"
#include "frame_pixels.h"
#include "prerun.h"
#include "run.h"
#include "startup.h"

int runToFile(const Options& options, PourPicture& picture, const std::string& pictureError) {
  std::string error;
  if (!checkWritableFile(*options.output, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!pictureError.empty()) {
    std::fprintf(stderr, "%s\n", pictureError.c_str());
    return 1;
  }
  findPortraitFace(picture, options);
  const std::uint32_t seed = chooseSeed(options);
  announceSeed(seed);
  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  preparePour(picture, seed, stdout, &control);

  // Up to the sharpest frame the pre-run has every frame already; beyond it
  // the pour goes on from there, as fast as the simulation goes.
  const int last = options.frame.value_or(sharpestFrame);
  FramePixels frame(windowWidth, windowHeight);
  if (last <= sharpestFrame) {
    fillFrame(frame, record, preRunTickOf(last));
  } else {
    for (int f = 1; f <= last; ++f) playTick(record, f);
    fillFrame(frame);
  }
  if (!saveFrame(frame, *options.output, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s\n", options.output->c_str());
  return 0;
}
