// Scaling to cover a frame, through stb_image_resize.
#pragma once

#include <cstdint>

// Scales top-down RGB rows of inW x inH by one factor so that they cover
// outW x outH, centred, and writes the covered part to `out` (top-down RGB).
// A box filter averages when shrinking; Catmull-Rom interpolates when enlarging.
void resizeCover(const std::uint8_t* in, std::int32_t inW, std::int32_t inH, std::uint8_t* out, std::int32_t outW,
                 std::int32_t outH);
