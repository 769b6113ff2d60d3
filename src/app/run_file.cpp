#include <cstdio>

#include "capture.h"
#include "frame.h"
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
  preparePour(picture, seed);

  // As fast as the simulation goes: no pacing, no drawing until the frame.
  for (int frame = 0; frame < options.frame.value_or(sharpestFrame); ++frame) runTick();
  FrameSurface target(windowWidth, windowHeight);
  if (!saveFrame(target, *options.output, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "wrote %s\n", options.output->c_str());
  return 0;
}
