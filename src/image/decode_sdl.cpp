#include "decode_sdl.h"

#include <SDL.h>
#include <SDL_image.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// libpng and libjpeg print their complaints on standard error themselves. They
// are caught while decoding, so that a bad picture still gives one line, with
// the complaint in it.
struct StderrCapture {
  std::FILE* sink = std::tmpfile();
  int saved = -1;
  StderrCapture() {
    std::fflush(stderr);
    if (sink != nullptr) saved = dup(STDERR_FILENO);
    if (saved >= 0) dup2(fileno(sink), STDERR_FILENO);
  }
  // Restores standard error and returns what was printed, on one line.
  std::string release() {
    std::fflush(stderr);
    if (saved >= 0) {
      dup2(saved, STDERR_FILENO);
      close(saved);
      saved = -1;
    }
    std::string text;
    if (sink != nullptr) {
      std::rewind(sink);
      for (int c; (c = std::fgetc(sink)) != EOF && text.size() < 200;) text += c == '\n' ? ' ' : static_cast<char>(c);
      std::fclose(sink);
      sink = nullptr;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  ~StderrCapture() { release(); }
};

// SDL2_image's type names; TGA has no signature and is loaded only by name.
const char* sdlImageType(PictureFormat format) {
  switch (format) {
    case PictureFormat::bmp: return "BMP";
    case PictureFormat::png: return "PNG";
    case PictureFormat::jpeg: return "JPG";
    case PictureFormat::gif: return "GIF";
    case PictureFormat::tga: return "TGA";
    case PictureFormat::webp: return "WEBP";
    case PictureFormat::tiff: return "TIF";
    case PictureFormat::unknown: break;
  }
  return nullptr;
}

}  // namespace

RgbaPicture decodeWithSdlImage(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    error = "the file is too large";
    return {};
  }
  StderrCapture complaints;
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* decoded = rw != nullptr ? IMG_LoadTyped_RW(rw, 1, sdlImageType(format)) : nullptr;
  const std::string printed = complaints.release();
  if (decoded == nullptr) {
    error = IMG_GetError();
    if (!printed.empty()) error += " " + printed;
    return {};
  }
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(decoded);
  if (rgba == nullptr) {
    error = SDL_GetError();
    return {};
  }
  RgbaPicture picture;
  picture.width = rgba->w;
  picture.height = rgba->h;
  const std::size_t row = 4 * static_cast<std::size_t>(rgba->w);
  picture.rgba.resize(row * static_cast<std::size_t>(rgba->h));
  SDL_LockSurface(rgba);
  for (int y = 0; y < rgba->h; ++y)
    std::memcpy(picture.rgba.data() + row * y, static_cast<const std::uint8_t*>(rgba->pixels) + y * rgba->pitch, row);
  SDL_UnlockSurface(rgba);
  SDL_FreeSurface(rgba);
  return picture;
}
