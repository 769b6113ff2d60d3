#include "resize.h"

#include <algorithm>

// The library's own code is not held to this project's warning set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

void resizePlaced(const std::uint8_t* in, std::int32_t inW, std::int32_t inH, std::uint8_t* out, std::int32_t outW,
                  std::int32_t outH, double scale, double shiftX, double shiftY) {
  const stbir_filter filter = scale < 1.0 ? STBIR_FILTER_BOX : STBIR_FILTER_CATMULLROM;
  stbir_resize_subpixel(in, inW, inH, 3 * inW, out, outW, outH, 3 * outW, STBIR_TYPE_UINT8, 3, STBIR_ALPHA_CHANNEL_NONE,
                        0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter, filter, STBIR_COLORSPACE_LINEAR, nullptr,
                        static_cast<float>(scale), static_cast<float>(scale), static_cast<float>(shiftX),
                        static_cast<float>(shiftY));
}

void resizeCover(const std::uint8_t* in, std::int32_t inW, std::int32_t inH, std::uint8_t* out, std::int32_t outW,
                 std::int32_t outH) {
  // Covering: the larger of the two factors, so that both sides fill the frame.
  const double scale = std::max(static_cast<double>(outW) / inW, static_cast<double>(outH) / inH);
  // The offsets (in output pixels) centre the scaled picture; the overflow falls outside.
  const auto shiftX = static_cast<float>((inW * scale - outW) / 2);
  const auto shiftY = static_cast<float>((inH * scale - outH) / 2);
  const stbir_filter filter = scale < 1.0 ? STBIR_FILTER_BOX : STBIR_FILTER_CATMULLROM;
  stbir_resize_subpixel(in, inW, inH, 3 * inW, out, outW, outH, 3 * outW, STBIR_TYPE_UINT8, 3, STBIR_ALPHA_CHANNEL_NONE,
                        0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter, filter, STBIR_COLORSPACE_LINEAR, nullptr,
                        static_cast<float>(scale), static_cast<float>(scale), shiftX, shiftY);
}
