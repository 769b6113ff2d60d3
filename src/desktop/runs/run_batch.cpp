// Many pictures from one pre-run: the colours are chosen after it, so every
// picture is framed and coloured on the same recorded pour, and each file is
// what a run with that picture alone writes.
#include <cstdio>
#include <system_error>

#include "capture.h"
#include "prerun.h"
#include "run.h"
#include "shown_name.h"
#include "startup.h"

int runBatch(const Options& options, PictureServer& server) {
  const std::filesystem::path& folder = options.outputIsFolder ? *options.output : *options.video;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a folder named with a trailing '/' may be new
  std::string error;
  if (!checkWritableFile(batchTarget(options, options.pictures.front()), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Every picture is asked for now: the server decodes them while the pre-run runs.
  const bool search = searchesForFaces(options);
  for (const auto& picture : options.pictures)
    if (server.running()) server.ask(picture, search);

  const std::uint32_t seed = chooseSeed(options);
  announceSeed(seed);
  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  preparePour(SourceImage{}, seed, stdout, &control);

  bool skipped = false;
  const std::size_t count = options.pictures.size();
  for (std::size_t k = 0; k < count; ++k) {
    const std::filesystem::path& name = options.pictures[k];
    std::fprintf(stderr, "%zu of %zu: %s\n", k + 1, count, shownName(name).c_str());
    LoadedPicture loaded = server.running() ? server.receive() : loadPictureFenced(name, search);
    if (!loaded.error.empty()) {
      std::fprintf(stderr, "%s; skipped\n", loaded.error.c_str());
      skipped = true;
      continue;
    }
    PourPicture picture;
    picture.framing = options.framing;
    usePicture(picture, std::move(loaded));
    if (recolorPour(picture, record, seed)) std::fprintf(stderr, "%s\n", regionTooSmallNote);
    const std::filesystem::path target = batchTarget(options, name);
    const bool written = options.outputIsFolder ? writeFrame(options, record, target, error)
                                                : writeVideo(options, record, target, error);
    if (!written) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;  // the folder itself failed (a full disk, say): the rest would fail too
    }
    std::fprintf(stderr, "wrote %s\n", shownName(target).c_str());
  }
  return skipped ? 1 : 0;
}
