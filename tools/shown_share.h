// The share of a covered region's disc that a placed picture reaches, pixel
// by pixel: how much of the pile shows the picture rather than the
// background. For the framing's tests and its report.
#pragma once

#include <cmath>
#include <cstdint>

#include "framing.h"

inline double shownShare(std::int32_t pictureWidth, std::int32_t pictureHeight, const Placement& p,
                         const CoveredRegion& r) {
  const double left = -p.shiftX, top = -p.shiftY, right = pictureWidth * p.scale - p.shiftX,
               bottom = pictureHeight * p.scale - p.shiftY;
  double inDisc = 0, shown = 0;
  for (int y = static_cast<int>(r.centerY - r.radius); y <= static_cast<int>(r.centerY + r.radius); ++y)
    for (int x = static_cast<int>(r.centerX - r.radius); x <= static_cast<int>(r.centerX + r.radius); ++x)
      if (std::hypot(x + 0.5 - r.centerX, y + 0.5 - r.centerY) < r.radius) {
        ++inDisc;
        shown += x + 0.5 >= left && x + 0.5 < right && y + 0.5 >= top && y + 0.5 < bottom;
      }
  return shown / inDisc;
}
