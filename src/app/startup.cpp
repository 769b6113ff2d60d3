/*
 * Settles what a run needs before pouring: a picture fitted to the window size, and a seed that is
 * given, taken from the clock or drawn at random.
 */
#include "startup.h"

#include <SDL.h>

#include <cstdio>
#include <ctime>
#include <random>

#include "decode_sdl.h"
#include "frame.h"
#include "picture.h"

namespace {

std::filesystem::path executableDir() {
  // The caller owns the string SDL returns, hence SDL_free once the path has copied it; null gives
  // an empty path.
  char* base = SDL_GetBasePath();
  if (base == nullptr) return {};
  std::filesystem::path dir(base);
  SDL_free(base);
  return dir;
}

}  // namespace

SourceImage loadChosenPicture(const Options& options, std::string& error) {
  if (options.picture) return loadPicture(*options.picture, decodeWithSdlImage, windowWidth, windowHeight, error);
  return loadDefaultPicture(defaultPictureCandidates(executableDir()), decodeWithSdlImage, windowWidth, windowHeight,
                            error);
}

std::uint32_t chooseSeed(const Options& options) {
  // Presence is tested, not value, so an explicit seed of 0 counts.
  return options.seed ? *options.seed : static_cast<std::uint32_t>(std::time(nullptr));
}

std::uint32_t newSeed(std::uint32_t current) {
  std::random_device device;
  // Starting equal to current makes the loop draw at least once.
  std::uint32_t seed = current;
  while (seed == current) seed = static_cast<std::uint32_t>(device());
  return seed;
}

void announceSeed(std::uint32_t seed) { std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed)); }
