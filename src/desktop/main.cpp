// pourtrait: pours balls into a circular container so that, once they have
// settled, they show a picture.
#include <cstdio>

#include "options.h"
#include "prerun.h"
#include "run.h"
#include "signals.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Every line appears as it happens, also when stdout is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Options options;
  if (const auto status = parseOptions(argc, argv, options)) return *status;
  // Decoded first, in a child process that so inherits no window and no pool.
  std::string pictureError;
  PourPicture picture = loadChosenPicture(options, pictureError);
  configureScale(options.scale);
  removeTemporaryOnSignals(options.output || options.video);
  if (options.output) return runToFile(options, picture, pictureError);
  if (options.video) return runToVideo(options, picture, pictureError);
  return runInWindow(options, picture, pictureError);
}
