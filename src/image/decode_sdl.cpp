#include "decode_sdl.h"

#include "decode_jpeg.h"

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

// The decoders' usual layouts are copied directly; SDL converts the rest.
bool copyAsRgba(SDL_Surface* surface, RgbaPicture& picture) {
  if (surface->w <= 0 || surface->h <= 0) return SDL_SetError("it has no pixels"), false;
  // The header check should have caught this; a decoder that disagrees with it must not make us allocate more.
  if (static_cast<std::uint64_t>(surface->w) * static_cast<std::uint64_t>(surface->h) * 4 > maxDecodedBytes)
    return SDL_SetError("it decodes to %d x %d pixels, more than a picture may take", surface->w, surface->h), false;
  const Uint32 format = surface->format->format;
  if (format != SDL_PIXELFORMAT_RGB24 && format != SDL_PIXELFORMAT_RGBA32) {
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
    if (converted == nullptr) return false;
    const bool ok = copyAsRgba(converted, picture);
    SDL_FreeSurface(converted);
    return ok;
  }
  const std::size_t w = static_cast<std::size_t>(surface->w), h = static_cast<std::size_t>(surface->h);
  picture.width = surface->w;
  picture.height = surface->h;
  picture.rgba.resize(4 * w * h);
  SDL_LockSurface(surface);
  for (std::size_t y = 0; y < h; ++y) {
    const auto* in = static_cast<const std::uint8_t*>(surface->pixels) + y * static_cast<std::size_t>(surface->pitch);
    std::uint8_t* out = picture.rgba.data() + 4 * w * y;
    if (format == SDL_PIXELFORMAT_RGBA32) {
      std::memcpy(out, in, 4 * w);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      out[4 * x] = in[3 * x];
      out[4 * x + 1] = in[3 * x + 1];
      out[4 * x + 2] = in[3 * x + 2];
      out[4 * x + 3] = 255;
    }
  }
  SDL_UnlockSurface(surface);
  return true;
}

}  // namespace

RgbaPicture decodeWithSdlImage(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error) {
  if (format == PictureFormat::jpeg) return decodeJpegScaled(bytes, error);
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
  RgbaPicture picture;
  if (!copyAsRgba(decoded, picture)) error = SDL_GetError();
  SDL_FreeSurface(decoded);
  return picture;
}
