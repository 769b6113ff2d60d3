/*
 * Settles what a pour starts from: its picture, its seed and the window's title. A picture is
 * decoded through a child process or loadPictureFenced, and its framing comes from the options.
 * prepareRecordedPour takes a picture already loaded, with the error text of that load, so loading
 * has to come before it. Problems go to stderr.
 */
#include "startup.h"

#include <SDL.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "capture.h"
#include "decode.h"
#include "decode_fence.h"
#include "faces.h"
#include "frame.h"
#include "picture.h"
#include "picture_server.h"
#include "shown_name.h"

namespace {

std::filesystem::path executableDir() {
  // SDL hands over ownership of this string, so it is copied into the path before being freed;
  // null gives an empty path.
  char* base = SDL_GetBasePath();
  if (base == nullptr) return {};
  std::filesystem::path dir(base);
  SDL_free(base);
  return dir;
}

}  // namespace

PourPicture loadChosenPicture(const Options& options, std::string& error) {
  PourPicture chosen;
  chosen.framing = options.framing;
  if (!options.picture) {
    // The default picture: sniffed and decoded in a child process too, never searched.
    const PictureReader fenced = [](std::span<const std::uint8_t> bytes, std::string& reason) {
      return decodeInChild([&](std::string& e) { return decodePictureRgba(bytes, decodeAnyPicture, e); },
                           decodingLimits(), reason);
    };
    chosen.picture = readDefaultPicture(defaultPictureCandidates(executableDir()), fenced, error);
    // The program's own picture covers the frame as it always has, unless the options say otherwise.
    if (chosen.framing.fit == FitMode::automatic && !chosen.framing.focusX) chosen.framing.fit = FitMode::cover;
    return chosen;
  }
  LoadedPicture loaded = loadPictureFenced(*options.picture, searchesForFaces(options));
  error = loaded.error;
  // The picture returned here has its framing but nothing loaded: callers must test `error`, not
  // the result.
  if (!error.empty()) return chosen;
  usePicture(chosen, std::move(loaded));
  return chosen;
}

bool searchesForFaces(const Options& options) {
  // A given focusX or a fixed fit rules the search out.
  return options.framing.fit == FitMode::automatic && !options.framing.focusX;
}

void usePicture(PourPicture& picture, LoadedPicture loaded) {
  picture.picture = std::move(loaded.picture);
  picture.faces = loaded.faces;
  // A failed face search is only a notice; the picture is still used.
  if (!loaded.faceProblem.empty())
    std::fprintf(stderr, "%s; the picture is framed to cover the frame\n", loaded.faceProblem.c_str());
}

bool prepareRecordedPour(const Options& options, const std::filesystem::path& target, PourPicture& picture,
                         const std::string& pictureError, PreRunRecord& record) {
  std::string error;
  // Tested before the pour is prepared, and ahead of the picture's error, so with both wrong only
  // the target is reported.
  if (!checkWritableFile(target, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  if (!pictureError.empty()) {
    std::fprintf(stderr, "%s\n", pictureError.c_str());
    return false;
  }
  const std::uint32_t seed = chooseSeed(options);
  announceSeed(seed);
  PreRunControl control;
  control.record = &record;
  preparePour(picture, seed, stdout, &control);
  // Set during preparePour, so it means nothing earlier.
  if (control.regionTooSmall) std::fprintf(stderr, "%s\n", regionTooSmallNote);
  return true;
}

std::string windowTitleFor(const std::optional<std::filesystem::path>& picture, std::uint32_t seed) {
  std::string title = windowTitle;
  if (picture) title += " \u2014 " + shownName(picture->filename());
  return title + " \u2014 seed " + std::to_string(seed);
}

std::uint32_t chooseSeed(const Options& options) {
  // Tests presence, not value: a given seed of 0 is kept.
  return options.seed ? *options.seed : static_cast<std::uint32_t>(std::time(nullptr));
}

std::uint32_t newSeed(std::uint32_t current) {
  std::random_device device;
  // Starting equal forces a first draw; drawing 7 when current is 7 draws again.
  std::uint32_t seed = current;
  while (seed == current) seed = static_cast<std::uint32_t>(device());
  return seed;
}

void announceSeed(std::uint32_t seed) { std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed)); }
