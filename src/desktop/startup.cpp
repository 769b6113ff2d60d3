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

namespace {

std::filesystem::path executableDir() {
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
  const bool portrait = options.picture && options.framing.fit == FitMode::automatic && !options.framing.focusX;
  FaceAnswer answer;
  // Sniffed, decoded and searched in a child process; only the RGBA and the face come back.
  const PictureReader fenced = [&](std::span<const std::uint8_t> bytes, std::string& reason) {
    return decodeInChild([&](std::string& e) { return decodePictureRgba(bytes, decodeAnyPicture, e); },
                         decodingLimits(), reason, findFace, portrait ? &answer : nullptr);
  };
  chosen.picture = options.picture ? readPicture(*options.picture, fenced, error)
                                   : readDefaultPicture(defaultPictureCandidates(executableDir()), fenced, error);
  if (!error.empty()) return chosen;
  chosen.face = answer.face;
  if (!answer.problem.empty())
    std::fprintf(stderr, "%s; the picture is framed to cover the frame\n", answer.problem.c_str());
  return chosen;
}

bool prepareRecordedPour(const Options& options, const std::filesystem::path& target, PourPicture& picture,
                         const std::string& pictureError, PreRunRecord& record) {
  std::string error;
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
  if (control.regionTooSmall) std::fprintf(stderr, "%s\n", regionTooSmallNote);
  return true;
}

std::string windowTitleFor(const Options& options, std::uint32_t seed) {
  if (!options.picture) return windowTitle;
  return "pourtrait \u2014 " + options.picture->filename().string() + " \u2014 seed " + std::to_string(seed);
}

std::uint32_t chooseSeed(const Options& options) {
  return options.seed ? *options.seed : static_cast<std::uint32_t>(std::time(nullptr));
}

std::uint32_t newSeed(std::uint32_t current) {
  std::random_device device;
  std::uint32_t seed = current;
  while (seed == current) seed = static_cast<std::uint32_t>(device());
  return seed;
}

void announceSeed(std::uint32_t seed) { std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed)); }
