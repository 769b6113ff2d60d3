/*
 * Turns the first image of an in-memory GIF into RGBA through giflib, which pulls its bytes
 * through a callback that advances a cursor. Records are walked in file order: extensions before
 * the image may set the transparent index, and the first image descriptor ends the walk with a
 * picture or an error. The size checks come before the pixel buffer is allocated.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "decoders.h"

namespace {

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

// Copies no more than is left: with 10 bytes left and 16 asked for, it returns 10, and giflib
// takes the short count as a read error.
int readFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min(source->bytes.size() - source->at, static_cast<std::size_t>(std::max(length, 0)));
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

std::string gifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown giflib error";
}

}  // namespace

RgbaPicture decodeGif(std::span<const std::uint8_t> bytes, std::string& error) {
  GifSource source{bytes};
  int code = 0;
  GifFileType* gif = DGifOpen(&source, readFromMemory, &code);
  if (gif == nullptr) {
    error = gifError(code);
    return {};
  }
  // The reason is already a finished string when the close frees gif, so callers can build it from
  // gif->Error.
  const auto fail = [&](std::string reason) {
    error = std::move(reason);
    DGifCloseFile(gif, &code);
    return RgbaPicture{};
  };
  // No pixel index equals -1, so a frame without a transparent colour comes out opaque.
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return fail(gifError(gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return fail("it holds no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &kind, &block) == GIF_ERROR) return fail(gifError(gif->Error));
      // The graphic control extension before the first frame names its transparent colour.
      if (kind == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // The extension's remaining sub-blocks must be read before the next record can be.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gifError(gif->Error));
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(gifError(gif->Error));
    const GifImageDesc& frame = gif->Image;
    // The frame's own colour table takes precedence over the file's shared one.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) return fail("it has no colour table");
    if (frame.Width <= 0 || frame.Height <= 0) return fail("its first frame has no pixels");
    const std::size_t w = static_cast<std::size_t>(frame.Width), h = static_cast<std::size_t>(frame.Height);
    if (w * h * 4 > maxDecodedBytes) return fail("its first frame is larger than a picture may be");
    if (!plausibleSize(PictureFormat::gif, frame.Width, frame.Height, bytes.size() - source.at))
      return fail("its first frame claims more pixels than the file could hold");
    RgbaPicture picture;
    picture.width = frame.Width;
    picture.height = frame.Height;
    picture.rgba.resize(4 * w * h);
    std::vector<GifPixelType> line(w);
    // Interlaced frames come in four passes of rows.
    constexpr std::size_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // With 10 interlaced rows the passes fill 0 and 8, then 4, then 2 and 6, then the odd rows.
    for (int pass = 0; pass < passes; ++pass)
      for (std::size_t y = frame.Interlace ? passStart[pass] : 0; y < h; y += frame.Interlace ? passStep[pass] : 1) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return fail(gifError(gif->Error));
        std::uint8_t* out = picture.rgba.data() + 4 * w * y;
        for (std::size_t x = 0; x < w; ++x, out += 4) {
          const int index = line[x];
          // Indexes come from the file and may exceed a short table, so each is checked before the
          // lookup.
          if (index >= map->ColorCount) return fail("a pixel names a colour its table does not have");
          const GifColorType& c = map->Colors[index];
          out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue;
          out[3] = index == transparent ? 0 : 255;
        }
      }
    // The colour table belongs to gif, so closing waits until the last pixel is written.
    DGifCloseFile(gif, &code);
    return picture;
  }
}
