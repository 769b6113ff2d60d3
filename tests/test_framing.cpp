// Framing: where a picture goes once the pile has settled. The covered
// region is measured from squares laid here, and every placement is checked
// through framePicture's own result.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "framing.h"
#include "picture.h"

namespace {

// Squares of side 5 on a 6-pixel lattice (one-pixel seams, as between
// truncated balls) filling the disc of radius r about (cx, cy), except where
// `bare` says so.
template <typename Bare>
std::vector<Square> latticeDisc(double cx, double cy, double r, Bare bare) {
  std::vector<Square> squares;
  for (int y = 0; y < 480; y += 6)
    for (int x = 0; x < 640; x += 6) {
      const double dx = x + 2.5 - cx, dy = y + 2.5 - cy;
      if (dx * dx + dy * dy <= r * r && !bare(x, y)) squares.push_back({x, y, 5});
    }
  return squares;
}

TEST(CoveredRegion, ALatticeWithSeamsIsOneDiscAndABareSegmentMovesAndShrinksIt) {
  const auto full = latticeDisc(320, 240, 200, [](int, int) { return false; });
  const CoveredRegion whole = measureCoveredRegion(full, 640, 480);
  EXPECT_NEAR(whole.centerX, 320, 2);
  EXPECT_NEAR(whole.centerY, 240, 2);
  EXPECT_NEAR(whole.radius, 200, 6);

  // The top 100 rows stay bare, as the tilted surface of a pile leaves them.
  const auto cut = latticeDisc(320, 240, 200, [](int, int y) { return y < 140; });
  const CoveredRegion lower = measureCoveredRegion(cut, 640, 480);
  EXPECT_GT(lower.centerY, 260);
  EXPECT_LT(lower.radius, 175);
  EXPECT_GT(lower.radius, 100);
  // The disc found reaches only a little way into the bare rows (at most 5%
  // of it may be bare).
  EXPECT_GT(lower.centerY - lower.radius, 100);

  EXPECT_EQ(measureCoveredRegion({}, 640, 480).radius, 0);
  // Squares off the frame are clipped, not counted.
  const Square offFrame[] = {{-50, -50, 20}, {700, 500, 30}};
  EXPECT_EQ(measureCoveredRegion(offFrame, 640, 480).radius, 0);
}

// Where a picture point lands on the frame.
struct Point {
  double x, y;
};
Point onFrame(const Placement& p, double x, double y) { return {x * p.scale - p.shiftX, y * p.scale - p.shiftY}; }

TEST(Framing, FacesLandInsideTheCoveredDiscAtPortraitSize) {
  const CoveredRegion region{326, 248, 231};
  struct Case {
    const char* name;
    int width, height;
    FaceBox face;
  };
  const Case cases[] = {
      {"portrait 2:3, face at the top", 2000, 3000, {700, 300, 600, 600}},
      {"square, face at the top left", 1000, 1000, {80, 40, 200, 200}},
      {"square, large face", 1000, 1000, {150, 100, 700, 700}},
      {"wide scene, face at the left edge", 4000, 1500, {100, 500, 200, 200}},
      {"wide scene, face at the right edge", 4000, 1500, {3650, 600, 220, 220}},
      {"large photo, small face", 4000, 3000, {2400, 1700, 150, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const double zoom : {1.0, 0.8}) {
      FramingOptions options;
      options.zoom = zoom;
      const Placement p = framePicture(c.width, c.height, c.face, region, options, 640, 480);
      EXPECT_FALSE(p.cover);
      // The intended size: a share of the disc's diameter, times the zoom.
      EXPECT_NEAR(c.face.height * p.scale, portraitFaceShare * 2 * region.radius * zoom, 1e-6);
      // The whole box inside the disc, its centre near the disc's.
      const Point corners[] = {onFrame(p, c.face.x, c.face.y), onFrame(p, c.face.x + c.face.width, c.face.y),
                               onFrame(p, c.face.x, c.face.y + c.face.height),
                               onFrame(p, c.face.x + c.face.width, c.face.y + c.face.height)};
      for (const Point& q : corners) EXPECT_LT(std::hypot(q.x - region.centerX, q.y - region.centerY), region.radius);
      const Point centre = onFrame(p, c.face.x + c.face.width / 2, c.face.y + c.face.height / 2);
      EXPECT_LE(std::hypot(centre.x - region.centerX, centre.y - region.centerY),
                std::sqrt(2.0) * portraitSlack * region.radius + 1e-9);
    }
  }
}

TEST(Framing, WithoutAFaceTheFrameIsCoveredCentredAsBefore) {
  const CoveredRegion region{326, 248, 231};
  for (const auto& [w, h] : {std::pair{2000, 3000}, {1000, 1000}, {4000, 1500}, {640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Placement p = framePicture(w, h, std::nullopt, region, {}, 640, 480);
    EXPECT_TRUE(p.cover);
    const Point topLeft = onFrame(p, 0, 0), bottomRight = onFrame(p, w, h);
    EXPECT_LE(topLeft.x, 1e-9);
    EXPECT_LE(topLeft.y, 1e-9);
    EXPECT_GE(bottomRight.x, 640 - 1e-9);
    EXPECT_GE(bottomRight.y, 480 - 1e-9);
    EXPECT_NEAR(topLeft.x + bottomRight.x, 640, 1e-9);  // centred
    EXPECT_NEAR(topLeft.y + bottomRight.y, 480, 1e-9);
    // --fit cover ignores a face and the region alike.
    FramingOptions cover;
    cover.fit = FitMode::cover;
    const Placement same = framePicture(w, h, FaceBox{0, 0, 10, 10}, CoveredRegion{10, 10, 5}, cover, 640, 480);
    EXPECT_TRUE(same.cover);
    EXPECT_EQ(same.scale, p.scale);
  }
}

TEST(Framing, ContainFocusAndZoom) {
  const CoveredRegion region{326, 248, 231};
  FramingOptions contain;
  contain.fit = FitMode::contain;
  const Placement c = framePicture(3000, 2000, FaceBox{0, 0, 100, 100}, region, contain, 640, 480);
  for (const auto& [x, y] : {std::pair{0, 0}, {3000, 0}, {0, 2000}, {3000, 2000}}) {
    const Point q = onFrame(c, x, y);
    EXPECT_LE(std::hypot(q.x - region.centerX, q.y - region.centerY), region.radius + 1e-9);
  }
  const Point middle = onFrame(c, 1500, 1000);
  EXPECT_NEAR(middle.x, region.centerX, 1e-9);
  EXPECT_NEAR(middle.y, region.centerY, 1e-9);

  FramingOptions focus;
  focus.focusX = 0.25;
  focus.focusY = 0.1;
  focus.zoom = 2;
  const Placement f = framePicture(3000, 2000, FaceBox{2000, 1000, 100, 100}, region, focus, 640, 480);
  const Point point = onFrame(f, 750, 200);
  EXPECT_NEAR(point.x, region.centerX, 1e-9);
  EXPECT_NEAR(point.y, region.centerY, 1e-9);
  EXPECT_NEAR(f.scale, 2 * 480.0 / 2000, 1e-12);  // cover's scale, zoomed

  FramingOptions zoomed;
  zoomed.fit = FitMode::cover;
  zoomed.zoom = 1.5;
  const Placement z = framePicture(3000, 2000, std::nullopt, region, zoomed, 640, 480);
  EXPECT_FALSE(z.cover);  // no longer the plain fit
  const Point centre = onFrame(z, 1500, 1000);
  EXPECT_NEAR(centre.x, 320, 1e-9);
  EXPECT_NEAR(centre.y, 240, 1e-9);

  // Nothing covered: the frame's inscribed circle stands in.
  const Placement none = framePicture(3000, 2000, std::nullopt, CoveredRegion{}, contain, 640, 480);
  EXPECT_NEAR(onFrame(none, 1500, 1000).x, 320, 1e-9);
  EXPECT_NEAR(3000 * none.scale, 2 * 240 * 3000 / std::hypot(3000.0, 2000.0), 1e-9);
}

RgbaPicture quadrants(int w, int h) {
  RgbaPicture p{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgba.data() + 4 * (static_cast<std::size_t>(y) * w + x);
      px[0] = x < w / 2 ? 250 : 10;
      px[1] = y < h / 2 ? 250 : 10;
      px[2] = 120;
      px[3] = 255;
    }
  return p;
}

TEST(Framing, PlacedPictureShowsThePlacementAndTheBackgroundBeyondIt) {
  const RgbaPicture picture = quadrants(400, 300);
  // Half size, its top-left corner at frame (100, 50): 200 x 150 on the frame.
  const Placement p{0.5, -100, -50, false};
  const SourceImage image = placePicture(picture, p, 640, 480);
  ASSERT_EQ(image.width, 640);
  const auto at = [&](int x, int y) { return colorAt(image, x + 0.5f, y + 0.5f, 480); };
  EXPECT_EQ(at(120, 70), (Color{250, 250, 120}));  // top-left quadrant
  EXPECT_EQ(at(280, 70), (Color{10, 250, 120}));   // top-right
  EXPECT_EQ(at(120, 180), (Color{250, 10, 120}));  // bottom-left
  EXPECT_EQ(at(280, 180), (Color{10, 10, 120}));   // bottom-right
  for (const auto& [x, y] : {std::pair{99, 100}, {300, 100}, {150, 49}, {150, 200}, {0, 0}, {639, 479}})
    EXPECT_EQ(at(x, y), (Color{25, 25, 25})) << x << ", " << y;

  // A cover placement is the plain fit, byte for byte.
  const Placement cover = framePicture(400, 300, std::nullopt, {}, {}, 640, 480);
  EXPECT_EQ(placePicture(picture, cover, 640, 480).pixels, fitPicture(picture, 640, 480).pixels);
}

}  // namespace
