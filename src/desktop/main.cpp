// pourtrait: pours balls into a circular container so that, once they have
// settled, they show a picture.
#include <cstdio>

#include "options.h"
#include "picture_server.h"
#include "prerun.h"
#include "run.h"
#include "signals.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Every line appears as it happens, also when stdout is a pipe or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  Options options;
  if (const auto status = parseOptions(argc, argv, options)) return *status;
  // Pictures after the first are decoded by a server forked first of all,
  // so that it inherits no window, no pool and no thread.
  PictureServer server;
  const bool batch = options.outputIsFolder || options.videoIsFolder, window = !options.output && !options.video;
  std::string serverError;
  if ((batch || window) && !server.start(serverError))
    std::fprintf(stderr, "no picture server could be started (%s)\n", serverError.c_str());
  if (batch) {
    configureScale(options.scale);
    removeTemporaryOnSignals(true);
    return runBatch(options, server);
  }
  // The first is decoded now, in a child process that so inherits no window and no pool.
  std::string pictureError;
  PourPicture picture = loadChosenPicture(options, pictureError);
  configureScale(options.scale);
  removeTemporaryOnSignals(options.output || options.video);
  if (options.output) return runToFile(options, picture, pictureError);
  if (options.video) return runToVideo(options, picture, pictureError);
  return runInWindow(options, picture, pictureError, server);
}
