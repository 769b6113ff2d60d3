#include "decode.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>

#include "decode_jpeg.h"
#include "decoders.h"

namespace {


// Into the picture's own RGBA rows. SDL converts the surface a band of rows
// at a time, through a view of those rows, so that no second full-size
// surface is ever made: the decoded surface and the picture are all the
// memory a large picture takes.
bool copyAsRgba(SDL_Surface* surface, RgbaPicture& picture) {
  if (surface->w <= 0 || surface->h <= 0) return SDL_SetError("it has no pixels"), false;
  // The header check should have caught this; a decoder that disagrees with it must not make us allocate more.
  if (static_cast<std::uint64_t>(surface->w) * static_cast<std::uint64_t>(surface->h) * 4 > maxDecodedBytes)
    return SDL_SetError("it decodes to %d x %d pixels, more than a picture may take", surface->w, surface->h), false;
  const std::size_t w = static_cast<std::size_t>(surface->w), h = static_cast<std::size_t>(surface->h);
  picture.width = surface->w;
  picture.height = surface->h;
  picture.rgba.resize(4 * w * h);
  Uint32 key = 0;
  const bool keyed = SDL_GetColorKey(surface, &key) == 0;
  constexpr std::size_t band = 64;
  SDL_LockSurface(surface);
  bool ok = true;
  for (std::size_t y = 0; y < h && ok; y += band) {
    const int rows = static_cast<int>(std::min(band, h - y));
    SDL_Surface* view = SDL_CreateRGBSurfaceWithFormatFrom(
        static_cast<std::uint8_t*>(surface->pixels) + y * static_cast<std::size_t>(surface->pitch), surface->w, rows,
        surface->format->BitsPerPixel, surface->pitch, surface->format->format);
    SDL_Surface* converted = nullptr;
    if (view != nullptr) {
      if (surface->format->palette != nullptr) SDL_SetSurfacePalette(view, surface->format->palette);
      if (keyed) SDL_SetColorKey(view, SDL_TRUE, key);
      converted = SDL_ConvertSurfaceFormat(view, SDL_PIXELFORMAT_RGBA32, 0);
    }
    ok = converted != nullptr;
    for (int r = 0; ok && r < rows; ++r)
      std::memcpy(picture.rgba.data() + 4 * w * (y + static_cast<std::size_t>(r)),
                  static_cast<const std::uint8_t*>(converted->pixels) + static_cast<std::size_t>(r) * converted->pitch,
                  4 * w);
    SDL_FreeSurface(converted);
    SDL_FreeSurface(view);
  }
  SDL_UnlockSurface(surface);
  if (!ok) picture = {};
  return ok;
}

}  // namespace

RgbaPicture decodeAnyPicture(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error) {
  switch (format) {
    case PictureFormat::jpeg: return decodeJpegScaled(bytes, error);
    case PictureFormat::png: return decodePng(bytes, error);
    case PictureFormat::gif: return decodeGif(bytes, error);
    case PictureFormat::webp: return decodeWebp(bytes, error);
    case PictureFormat::tiff: return decodeTiff(bytes, error);
    case PictureFormat::tga: return decodeTga(bytes, error);
    case PictureFormat::bmp:
    case PictureFormat::unknown: break;
  }
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    error = "the file is too large";
    return {};
  }
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* decoded = rw != nullptr ? IMG_LoadTyped_RW(rw, 1, "BMP") : nullptr;
  if (decoded == nullptr) {
    error = IMG_GetError();
    return {};
  }
  RgbaPicture picture;
  if (!copyAsRgba(decoded, picture)) error = SDL_GetError();
  SDL_FreeSurface(decoded);
  return picture;
}
