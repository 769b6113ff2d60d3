// Framing: where a picture goes once the pile has settled. The covered
// region is measured from squares laid here, and every placement is checked
// through framePicture's own result.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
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
}

// A pile that is still moving, as at scales 3 and 4: holes of one ball and
// of four balls leave a sixth of it bare, and loose balls are sprayed over
// the bare rows above its surface.
TEST(CoveredRegion, HolesOfAMovingPileCountAsPileAndLooseBallsAboveItDoNot) {
  std::uint32_t noise = 12345;
  const auto random = [&noise] { return (noise = noise * 1103515245u + 12345u) >> 16; };
  const auto inPile = [](int x, int y) { return y >= 140 && std::hypot(x + 3 - 320.0, y + 3 - 240.0) <= 200; };
  std::vector<Square> moving, settled;
  for (int y = 0; y < 480; y += 12)
    for (int x = 0; x < 640; x += 12) {
      const bool bigHole = random() % 40 == 0;  // 12 x 12 pixels
      for (const auto& [dx, dy] : {std::pair{0, 0}, {6, 0}, {0, 6}, {6, 6}}) {
        if (!inPile(x + dx, y + dy)) continue;
        settled.push_back({x + dx, y + dy, 6});
        if (!bigHole && random() % 8 != 0) moving.push_back({x + dx, y + dy, 6});
      }
    }
  for (int k = 0; k < 150; ++k)  // one ball on about every 40 ball-sized places of the bare rows
    moving.push_back({static_cast<std::int32_t>(160 + random() % 320), static_cast<std::int32_t>(60 + random() % 80), 5});
  const CoveredRegion region = measureCoveredRegion(moving, 640, 480);
  const CoveredRegion solid = measureCoveredRegion(settled, 640, 480);
  EXPECT_NEAR(region.centerX, solid.centerX, 3);
  EXPECT_NEAR(region.centerY, solid.centerY, 3);
  EXPECT_NEAR(region.radius, solid.radius, 0.05 * solid.radius);
  EXPECT_GT(solid.radius, 140);
}

// A ball may stand far off the frame (a wild ball at the larger scales):
// a square wholly outside is left out, one across an edge is clipped to it.
TEST(CoveredRegion, SquaresOffTheFrameAreLeftOutAndSquaresAcrossAnEdgeClipped) {
  const auto disc = latticeDisc(320, 240, 150, [](int, int) { return false; });
  const CoveredRegion alone = measureCoveredRegion(disc, 640, 480);
  struct Case {
    const char* name;
    Square square;
  };
  const Case outside[] = {
      {"left", {-400, 200, 11}},  {"right", {900, 200, 11}},    {"above", {300, -2000, 11}},
      {"below", {300, 1500, 11}}, {"far corner", {-30000, -30000, 11}}, {"just left", {-11, 200, 11}},
      {"just right", {640, 200, 11}}, {"just above", {300, -11, 11}},   {"just below", {300, 480, 11}},
  };
  for (const Case& c : outside) {
    SCOPED_TRACE(c.name);
    auto squares = disc;
    for (int k = 0; k < 40; ++k) squares.push_back(c.square);  // enough to count, were they drawn
    const CoveredRegion region = measureCoveredRegion(squares, 640, 480);
    EXPECT_EQ(region.centerX, alone.centerX);
    EXPECT_EQ(region.centerY, alone.centerY);
    EXPECT_EQ(region.radius, alone.radius);
    EXPECT_EQ(measureCoveredRegion(std::vector<Square>(40, c.square), 640, 480).radius, 0);
  }
  // A block across each edge: only the part on the frame counts, so the
  // centroid is that part's.
  const Case across[] = {
      {"left edge", {-100, 100, 200}},  {"right edge", {540, 100, 200}},
      {"top edge", {200, -100, 200}},   {"bottom edge", {200, 380, 200}},
  };
  for (const Case& c : across) {
    SCOPED_TRACE(c.name);
    const Square& s = c.square;
    const double x0 = std::max(s.x, 0), x1 = std::min(s.x + s.side, 640);
    const double y0 = std::max(s.y, 0), y1 = std::min(s.y + s.side, 480);
    const CoveredRegion region = measureCoveredRegion(std::span(&s, 1), 640, 480);
    EXPECT_NEAR(region.centerX, (x0 + x1) / 2, 1.5);
    EXPECT_NEAR(region.centerY, (y0 + y1) / 2, 1.5);
    EXPECT_GT(region.radius, 0);
  }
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

}

// A region too small to frame on would frame the picture into a point: every
// framing that needs the region covers the frame instead, and says so.
TEST(Framing, ARegionTooSmallToFrameOnFallsBackToCoveringTheFrame) {
  FramingOptions face, contain, focus, zoomedFace;
  contain.fit = FitMode::contain;
  focus.focusX = 0.3;
  focus.focusY = 0.2;
  zoomedFace.zoom = 1.5;
  const FaceBox box{1200, 600, 300, 300};
  const Placement plain = framePicture(3000, 2000, std::nullopt, CoveredRegion{}, {}, 640, 480);
  for (const CoveredRegion& region : {CoveredRegion{}, CoveredRegion{320, 240, 2}, CoveredRegion{326, 248, 47.9}}) {
    SCOPED_TRACE("radius " + std::to_string(region.radius));
    for (const FramingOptions* options : {&face, &contain, &focus}) {
      const Placement p = framePicture(3000, 2000, box, region, *options, 640, 480);
      EXPECT_TRUE(p.regionTooSmall);
      EXPECT_TRUE(p.cover);
      EXPECT_EQ(p.scale, plain.scale);
      EXPECT_EQ(p.shiftX, plain.shiftX);
      EXPECT_EQ(p.shiftY, plain.shiftY);
    }
    const Placement zoomed = framePicture(3000, 2000, box, region, zoomedFace, 640, 480);
    EXPECT_TRUE(zoomed.regionTooSmall);
    EXPECT_EQ(zoomed.scale, 1.5 * plain.scale);
    EXPECT_NEAR(onFrame(zoomed, 1500, 1000).x, 320, 1e-9);
  }
  // A tenth of the frame's height is enough, and plain covering never needs
  // the region.
  EXPECT_FALSE(framePicture(3000, 2000, box, CoveredRegion{326, 248, 48}, contain, 640, 480).regionTooSmall);
  EXPECT_FALSE(plain.regionTooSmall);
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
