// Writes the fuzzer's seed corpus: a few valid and malformed pictures made
// with the tests' BMP writer and SDL2_image's PNG and JPEG writers (a long,
// thin PNG among them), and a
// one-pixel GIF written byte by byte.
//   make_fuzz_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>

#include "bmp_write.h"

namespace {

BmpPixel stripes(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((x / 64 + y / 48) * 25)};
}

bool save(const std::string& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A small picture through SDL2_image: PNG or JPEG, 16 x 12 unless told.
bool saveSmall(const std::string& dir, const char* name, bool jpeg, int width = 16, int height = 12) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  if (s == nullptr) return false;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const BmpPixel p = stripes(x * 40, y * 40);
      static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = SDL_MapRGBA(s->format, p.red, p.green, p.blue, 200);
    }
  const std::string path = dir + "/" + name;
  const int status = jpeg ? IMG_SaveJPG(s, path.c_str(), 90) : IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const auto good = writeBmp({}, stripes);
  auto truncated = good;
  truncated.resize(5000);
  auto headerOnly = writeBmp({}, stripes);
  headerOnly.resize(54);
  putLe(headerOnly, 28, 32, 2);  // 32 bits per pixel
  auto huge = writeBmp({}, stripes);
  huge.resize(64);
  putLe(huge, 18, 0x7fffffffu, 4);
  putLe(huge, 22, 0x80000000u, 4);
  auto coreHeader = writeBmp({}, stripes);
  coreHeader.resize(200);
  putLe(coreHeader, 14, 12, 4);
  bool ok = save(dir, "good-640x480.bmp", good) &&
            save(dir, "good-643x480-v5-top-down.bmp", writeBmp({643, -480, 124}, stripes)) &&
            save(dir, "truncated-pixels.bmp", truncated) && save(dir, "32-bit-header-only.bmp", headerOnly) &&
            save(dir, "huge-size-fields.bmp", huge) && save(dir, "core-header.bmp", coreHeader) &&
            saveSmall(dir, "small.png", false) && saveSmall(dir, "small.jpg", true) &&
            // Long and thin: its face search copy once had a side of nothing.
            saveSmall(dir, "thin-1x6400.png", false, 1, 6400) &&
            save(dir, "one-pixel.gif",
                 {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 255, 255, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0,
                  1, 0, 0, 2, 2, 'D', 1, 0, ';'});
  if (!ok) std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
