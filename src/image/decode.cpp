/*
 * Turns a picture's bytes into 8-bit RGBA, choosing the route by format. JPEG, PNG, GIF, WebP and
 * TIFF each go to a decoder of their own; the rest go through SDL2_image, whose surface copyAsRgba
 * repacks into rows without padding. On the SDL route a failure is left in SDL's error string,
 * from which decodeAnyPicture fills `error`.
 */
#include "decode.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "decode_jpeg.h"
#include "decoders.h"

namespace {

// SDL2_image's type names for what it still decodes; TGA has no signature
// and is loaded only by name.
const char* sdlImageType(PictureFormat format) { return format == PictureFormat::tga ? "TGA" : "BMP"; }

// The decoders' usual layouts are copied directly; SDL converts the rest.
bool copyAsRgba(SDL_Surface* surface, RgbaPicture& picture) {
  if (surface->w <= 0 || surface->h <= 0) return SDL_SetError("it has no pixels"), false;
  // The header check should have caught this; a decoder that disagrees with it must not make us allocate more.
  if (static_cast<std::uint64_t>(surface->w) * static_cast<std::uint64_t>(surface->h) * 4 > maxDecodedBytes)
    return SDL_SetError("it decodes to %d x %d pixels, more than a picture may take", surface->w, surface->h), false;
  const Uint32 format = surface->format->format;
  // The conversion yields RGBA32, so the nested call takes the direct path and the recursion is
  // one level deep.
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
    // Rows are stepped by pitch, which may be larger than the pixels of a row need; the output has
    // no such gaps.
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

RgbaPicture decodeAnyPicture(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error) {
  switch (format) {
    case PictureFormat::jpeg: return decodeJpegScaled(bytes, error);
    case PictureFormat::png: return decodePng(bytes, error);
    case PictureFormat::gif: return decodeGif(bytes, error);
    case PictureFormat::webp: return decodeWebp(bytes, error);
    case PictureFormat::tiff: return decodeTiff(bytes, error);
    case PictureFormat::bmp:
    case PictureFormat::tga:
    case PictureFormat::unknown: break;
  }
  // SDL_RWFromConstMem takes the length as an int, so a larger size could not be passed on whole.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    error = "the file is too large";
    return {};
  }
  // The stream reads `bytes` in place, without a copy. The 1 given to IMG_LoadTyped_RW makes it
  // close the stream, whether or not loading succeeds.
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* decoded = rw != nullptr ? IMG_LoadTyped_RW(rw, 1, sdlImageType(format)) : nullptr;
  if (decoded == nullptr) {
    error = IMG_GetError();
    return {};
  }
  RgbaPicture picture;
  // copyAsRgba fails only before it has written to the picture, so what is returned along with an
  // error is still empty.
  if (!copyAsRgba(decoded, picture)) error = SDL_GetError();
  SDL_FreeSurface(decoded);
  return picture;
}
