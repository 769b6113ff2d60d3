// Scaling to cover a frame, through stb_image_resize.
#pragma once

#include <cstdint>

// Scales top-down RGB rows of inW x inH by one factor so that they cover
// outW x outH, centred, and writes the covered part to `out` (top-down RGB).
// A box filter averages when shrinking; Catmull-Rom interpolates when enlarging.
void resizeCover(const std::uint8_t* in, std::int32_t inW, std::int32_t inH, std::uint8_t* out, std::int32_t outW,
                 std::int32_t outH);

// Scales top-down RGB rows of inW x inH by `scale` and writes the part that
// falls on outW x outH to `out`: output pixel (x, y) shows input point
// ((x + 0.5 + shiftX) / scale, (y + 0.5 + shiftY) / scale); beyond the
// input's edges its edge pixels are repeated. Same filters as resizeCover.
void resizePlaced(const std::uint8_t* in, std::int32_t inW, std::int32_t inH, std::uint8_t* out, std::int32_t outW,
                  std::int32_t outH, double scale, double shiftX, double shiftY);
