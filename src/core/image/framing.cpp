#include "framing.h"

#include <algorithm>
#include <cmath>

#include "resize.h"

namespace {

// Scale `scale`, with the picture point (px, py) at the region's centre.
Placement centredOn(double px, double py, double scale, const CoveredRegion& region) {
  return {scale, px * scale - region.centerX, py * scale - region.centerY, false};
}

// The shift along one axis that keeps the disc's span [centre - radius,
// centre + radius] covered by a picture of `length` frame pixels, as close to
// `wanted` as that allows. A picture too short to cover the span is centred
// on it: of the disc, a band centred on it covers the most.
double keepCovered(double wanted, double length, double centre, double radius) {
  const double a = radius - centre, b = length - centre - radius;  // the picture covers the span for shift in [a, b]
  return a <= b ? std::clamp(wanted, a, b) : (a + b) / 2;
}

// Whether a box of the picture, at a placement, lies inside the region's disc.
bool insideDisc(const FaceBox& box, const Placement& p, const CoveredRegion& region) {
  for (const double x : {box.x, box.x + box.width})
    for (const double y : {box.y, box.y + box.height})
      if (std::hypot(x * p.scale - p.shiftX - region.centerX, y * p.scale - p.shiftY - region.centerY) >
          region.radius + 1e-9)
        return false;
  return true;
}

// A portrait: the face at the disc's centre and at portrait size, enlarged
// where the photo would not otherwise cover the disc, then slid within the
// photo's bounds to keep the disc covered. The face's box, grown by a tenth
// of its size on every side, stays inside the disc: the scale is at most
// what fits it there. Where covering would cut into it, a closer framing
// that covers with the box inside is taken if there is one; else the slide
// stops short, leaving as little of the disc bare as the box allows.
Placement portraitOf(double pw, double ph, const FaceBox& face, const CoveredRegion& region, double zoom) {
  const double r = region.radius;
  const double faceScale = portraitFaceShare * 2 * r / face.height;
  const double coverScale = 2 * r / std::min(pw, ph);
  const FaceBox grown{face.x - face.width * faceMargin, face.y - face.height * faceMargin,
                      face.width * (1 + 2 * faceMargin), face.height * (1 + 2 * faceMargin)};
  // Centred, the grown box fits the disc up to this scale.
  const double boxScale = r / (0.5 * std::hypot(grown.width, grown.height));
  // The covering placement nearest the face centred, at a scale.
  const auto coveringAt = [&](double scale) {
    Placement p = centredOn(face.x + face.width / 2, face.y + face.height / 2, scale, region);
    p.shiftX = keepCovered(p.shiftX, pw * scale, region.centerX, r);
    p.shiftY = keepCovered(p.shiftY, ph * scale, region.centerY, r);
    return p;
  };
  double base = std::min(std::max(faceScale, coverScale), boxScale);
  // A face near the photo's edge may fit with the disc covered only closer
  // up, where the photo reaches farther past the face: then the smallest
  // such scale (the fit is found on a grid, then bisected).
  if (base >= coverScale && base < boxScale && !insideDisc(grown, coveringAt(base), region)) {
    constexpr int steps = 64;
    double cuts = base, fits = 0;
    for (int i = 1; i <= steps && fits == 0; ++i) {
      const double k = base + (boxScale - base) * i / steps;
      (insideDisc(grown, coveringAt(k), region) ? fits : cuts) = k;
    }
    if (fits > 0) {
      for (int step = 0; step < 40; ++step) {
        const double k = (cuts + fits) / 2;
        (insideDisc(grown, coveringAt(k), region) ? fits : cuts) = k;
      }
      base = fits;
    }
  }
  const double scale = base * zoom;
  const Placement centred = centredOn(face.x + face.width / 2, face.y + face.height / 2, scale, region);
  const Placement covering = coveringAt(scale);
  // A zoom in asked for is the user's to have; otherwise the box must fit.
  if (zoom > 1 || insideDisc(grown, covering, region)) return covering;
  // The farthest toward covering that the box allows (centred, it fits).
  const auto between = [&](double t) {
    Placement p = centred;
    p.shiftX += t * (covering.shiftX - centred.shiftX);
    p.shiftY += t * (covering.shiftY - centred.shiftY);
    return p;
  };
  double fits = 0, cuts = 1;
  for (int step = 0; step < 40; ++step) {
    const double t = (fits + cuts) / 2;
    (insideDisc(grown, between(t), region) ? fits : cuts) = t;
  }
  return between(fits);
}

// The pile's own extent: the pixels around which at least half of a
// (2 pileWindow + 1)-pixel square is covered, outside the frame counting as
// bare. Truncated squares leave seams of a pixel or two even in a settled
// pile, and a pile that is still moving (scales 3 and 4) leaves holes of up to
// about ten pixels, a tenth to a sixth of its pixels; the spray of single balls
// above its surface is far below half. The balls have the same sizes at every
// scale, so the window does too. Two separable running sums.
std::vector<std::uint8_t> pileMask(const std::vector<std::uint8_t>& covered, std::size_t w, std::size_t h) {
  constexpr std::size_t k = pileWindow, side = 2 * k + 1;
  std::vector<std::uint8_t> across(covered.size());
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = covered.data() + y * w;
    std::uint32_t sum = 0;
    for (std::size_t x = 0; x < std::min(k, w); ++x) sum += row[x];
    for (std::size_t x = 0; x < w; ++x) {
      if (x + k < w) sum += row[x + k];
      if (x > k) sum -= row[x - k - 1];
      across[y * w + x] = static_cast<std::uint8_t>(sum);
    }
  }
  std::vector<std::uint8_t> pile(covered.size());
  std::vector<std::uint32_t> down(w, 0);
  for (std::size_t y = 0; y < std::min(k, h); ++y)
    for (std::size_t x = 0; x < w; ++x) down[x] += across[y * w + x];
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (y + k < h) down[x] += across[(y + k) * w + x];
      if (y > k) down[x] -= across[(y - k - 1) * w + x];
      pile[y * w + x] = 2 * down[x] >= side * side ? 1 : 0;
    }
  }
  return pile;
}

}  // namespace

CoveredRegion measureCoveredRegion(std::span<const Square> squares, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  std::vector<std::uint8_t> covered(w * h, 0);
  for (const Square& s : squares) {
    // A wild ball may stand far off the frame: its square is left out.
    const std::int32_t x0 = std::max(s.x, 0), x1 = std::min(s.x + s.side, width);
    const std::int32_t y0 = std::max(s.y, 0), y1 = std::min(s.y + s.side, height);
    if (x1 <= x0 || y1 <= y0) continue;
    for (std::int32_t y = y0; y < y1; ++y)
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(y * w + x0),
                covered.begin() + static_cast<std::ptrdiff_t>(y * w + x1), std::uint8_t{1});
  }
  covered = pileMask(covered, w, h);
  // The centroid of the pile's pixels' centres.
  double sumX = 0, sumY = 0, count = 0;
  for (std::size_t y = 0; y < h; ++y) {
    std::size_t rowCount = 0, rowSumX = 0;
    for (std::size_t x = 0; x < w; ++x)
      if (covered[y * w + x]) ++rowCount, rowSumX += x;
    count += static_cast<double>(rowCount);
    sumX += static_cast<double>(rowSumX) + 0.5 * static_cast<double>(rowCount);
    sumY += (static_cast<double>(y) + 0.5) * static_cast<double>(rowCount);
  }
  if (count == 0) return {};
  CoveredRegion region{sumX / count, sumY / count, 0};
  // Rings of unit width about the centre, out to the nearest frame edge, so
  // that the disc stays on the frame: its covered share at each radius.
  const double reach = std::min({region.centerX, width - region.centerX, region.centerY, height - region.centerY});
  const std::size_t rings = static_cast<std::size_t>(reach);
  std::vector<std::uint32_t> inRing(rings + 1, 0), coveredInRing(rings + 1, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const double dy = static_cast<double>(y) + 0.5 - region.centerY;
    if (std::abs(dy) >= reach) continue;
    for (std::size_t x = 0; x < w; ++x) {
      const double dx = static_cast<double>(x) + 0.5 - region.centerX;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d >= reach) continue;
      const auto ring = static_cast<std::size_t>(d);
      ++inRing[ring];
      coveredInRing[ring] += covered[y * w + x];
    }
  }
  double all = 0, hit = 0;
  for (std::size_t ring = 0; ring < rings; ++ring) {
    all += inRing[ring];
    hit += coveredInRing[ring];
    if (all > 0 && hit >= 0.95 * all) region.radius = static_cast<double>(ring + 1);
  }
  return region;
}

std::vector<FaceBox> groupOf(std::span<const FaceBox> faces) {
  std::vector<FaceBox> group;
  double largest = 0;
  for (const FaceBox& f : faces) largest = std::max(largest, f.height);
  for (const FaceBox& f : faces)
    if (f.width > 0 && f.height > 0 && f.height >= largest / 2) group.push_back(f);
  std::stable_sort(group.begin(), group.end(), [](const FaceBox& a, const FaceBox& b) { return a.height > b.height; });
  return group;
}

FaceBox groupBox(std::span<const FaceBox> group) {
  if (group.empty()) return {};
  double left = group[0].x, top = group[0].y, right = left + group[0].width, bottom = top + group[0].height;
  for (const FaceBox& f : group) {
    left = std::min(left, f.x), top = std::min(top, f.y);
    right = std::max(right, f.x + f.width), bottom = std::max(bottom, f.y + f.height);
  }
  const double largest = group[0].height;
  top -= groupHairRoom * largest;
  bottom += groupChinRoom * largest;
  return {left, top, right - left, bottom - top};
}

Placement framePicture(std::int32_t pictureWidth, std::int32_t pictureHeight, std::span<const FaceBox> faces,
                       const CoveredRegion& coveredRegion, const FramingOptions& options, std::int32_t frameWidth,
                       std::int32_t frameHeight) {
  const double pw = pictureWidth, ph = pictureHeight;
  const double coverScale = std::max(frameWidth / pw, frameHeight / ph);
  const auto covering = [&](bool regionTooSmall) {
    const double s = coverScale * options.zoom;
    return Placement{s, (pw * s - frameWidth) / 2, (ph * s - frameHeight) / 2, options.zoom == 1.0, regionTooSmall};
  };
  if (options.fit == FitMode::cover) return covering(false);
  // Framed on a region that small, the picture would shrink to a point.
  if (!(coveredRegion.radius >= minRegionShare * frameHeight)) return covering(true);
  const CoveredRegion& region = coveredRegion;
  if (options.focusX)
    return centredOn(*options.focusX * pw, options.focusY.value_or(0.5) * ph, coverScale * options.zoom, region);
  if (options.fit == FitMode::contain)
    return centredOn(pw / 2, ph / 2, 2 * region.radius / std::hypot(pw, ph) * options.zoom, region);
  const std::vector<FaceBox> group = groupOf(faces);
  if (group.size() > 1) {
    const Placement together = portraitOf(pw, ph, groupBox(group), region, options.zoom);
    if (group[0].height * together.scale >= smallestGroupFace * 2 * region.radius * options.zoom) return together;
  }
  if (!group.empty()) return portraitOf(pw, ph, group[0], region, options.zoom);
  // No face: the disc's bounding square covered, centred on it, so that a
  // near-square photo loses only its corners.
  return centredOn(pw / 2, ph / 2, 2 * region.radius / std::min(pw, ph) * options.zoom, region);
}

SourceImage placePicture(const RgbaPicture& picture, const Placement& placement, std::int32_t frameWidth,
                         std::int32_t frameHeight) {
  if (placement.cover) return fitPicture(picture, frameWidth, frameHeight);
  if (picture.width <= 0 || picture.height <= 0 || !(placement.scale > 0)) return {};
  const BlendedPicture blended = blendOverBackground(picture, picture.exact ? 1 : prefilterBlock(placement.scale));
  if (blended.rgb.empty()) return {};
  // In the averaged picture's pixels: frame = block * (k * scale) - shift'.
  const double scale = placement.scale * blended.block;
  const double shiftX = placement.shiftX - blended.cutX * placement.scale;
  const double shiftY = placement.shiftY - blended.cutY * placement.scale;
  const std::size_t w = static_cast<std::size_t>(frameWidth), h = static_cast<std::size_t>(frameHeight);
  std::vector<std::uint8_t> rgb(3 * w * h);
  resizePlaced(blended.rgb.data(), blended.width, blended.height, rgb.data(), frameWidth, frameHeight, scale, shiftX,
               shiftY);
  // Frame pixels whose centre falls off the picture show the background.
  const double left = -shiftX, right = blended.width * scale - shiftX;
  const double top = -shiftY, bottom = blended.height * scale - shiftY;
  for (std::size_t y = 0; y < h; ++y) {
    const double cy = static_cast<double>(y) + 0.5;
    const bool rowOff = cy < top || cy >= bottom;
    for (std::size_t x = 0; x < w; ++x) {
      const double cx = static_cast<double>(x) + 0.5;
      if (rowOff || cx < left || cx >= right)
        std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(3 * (y * w + x)), 3, std::uint8_t{25});
    }
  }
  return fromTopDownRgb(rgb, frameWidth, frameHeight);
}
