// Framing: where a picture goes once the pile has settled. The covered
// region is measured from squares laid here, and every placement is checked
// through framePicture's own result.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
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

// The share of the disc that the placed picture covers, on a fine grid.
double discCovered(const Placement& p, double pw, double ph, const CoveredRegion& region) {
  int inDisc = 0, covered = 0;
  for (int j = 0; j < 300; ++j)
    for (int i = 0; i < 300; ++i) {
      const double x = region.centerX + region.radius * ((i + 0.5) / 150 - 1);
      const double y = region.centerY + region.radius * ((j + 0.5) / 150 - 1);
      if (std::hypot(x - region.centerX, y - region.centerY) > region.radius) continue;
      ++inDisc;
      const double px = (x + p.shiftX) / p.scale, py = (y + p.shiftY) / p.scale;
      covered += px >= 0 && px <= pw && py >= 0 && py <= ph;
    }
  return static_cast<double>(covered) / inDisc;
}

// How far the farthest corner of a picture box lands from the disc's centre, in radii.
double reach(const Placement& p, const FaceBox& box, const CoveredRegion& region) {
  double farthest = 0;
  for (const double x : {box.x, box.x + box.width})
    for (const double y : {box.y, box.y + box.height}) {
      const Point q = onFrame(p, x, y);
      farthest = std::max(farthest, std::hypot(q.x - region.centerX, q.y - region.centerY));
    }
  return farthest / region.radius;
}

FaceBox grownBox(const FaceBox& f) {
  return {f.x - faceMargin * f.width, f.y - faceMargin * f.height, (1 + 2 * faceMargin) * f.width,
          (1 + 2 * faceMargin) * f.height};
}

// Portraits as photographers crop them: the disc covered wherever the photo
// can cover it, the face (grown by a tenth on every side) always inside the
// disc, at least at portrait size, and as near the centre as the cover allows.
TEST(Framing, AFaceIsFramedWithTheDiscCoveredAndTheFaceInsideIt) {
  const CoveredRegion region{326, 248, 231};
  struct Case {
    std::string name;
    int width, height;
    FaceBox face;
  };
  std::vector<Case> cases;
  // Head-and-shoulders portraits, the face from 20% to 90% of the photo's height.
  for (const double share : {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}) {
    const double h = share * 1000, w = 0.8 * h;
    cases.push_back({"portrait, face " + std::to_string(static_cast<int>(share * 100)) + "%", 800, 1000,
                     {400 - w / 2, std::min(0.42 * 1000 - h / 2, 1000 - h), w, h}});
  }
  // Off-centre faces in each corner of a square photo, and touching each edge.
  for (const auto& [x, y] : {std::pair{60.0, 60.0}, {740.0, 60.0}, {60.0, 740.0}, {740.0, 740.0}})
    cases.push_back({"corner face at " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)),
                     1000, 1000, {x, y, 200, 200}});
  for (const auto& [x, y] : {std::pair{0.0, 400.0}, {800.0, 400.0}, {400.0, 0.0}, {400.0, 800.0}})
    cases.push_back({"face touching an edge at " + std::to_string(static_cast<int>(x)) + "," +
                         std::to_string(static_cast<int>(y)),
                     1000, 1000, {x, y, 200, 200}});
  cases.push_back({"tight crop, the face filling it", 254, 269, {20, 30, 214, 214}});
  cases.push_back({"wide scene, small face", 4000, 1500, {3650, 600, 220, 220}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement p = framePicture(c.width, c.height, std::vector{c.face}, region, {}, 640, 480);
    EXPECT_FALSE(p.cover);
    EXPECT_FALSE(p.regionTooSmall);
    // The grown box inside the disc, always.
    EXPECT_LE(reach(p, grownBox(c.face), region), 1 + 1e-9);
    // The disc covered, unless covering would have cut into the face: then
    // the grown box reaches the disc's edge.
    const double covered = discCovered(p, c.width, c.height, region);
    if (covered < 0.999) {
      EXPECT_GT(reach(p, grownBox(c.face), region), 0.95) << covered;
    }
    // At least portrait size, and no larger than the disc allows.
    const double faceHeight = c.face.height * p.scale / (2 * region.radius);
    EXPECT_GE(faceHeight, portraitFaceShare - 1e-9);
    EXPECT_LE(faceHeight, 1 / (1 + 2 * faceMargin) + 1e-9);
  }
  // The portraits that can cover the disc with room for the face do.
  for (const Case& c : cases) {
    if (c.name.rfind("portrait, face", 0) != 0 || c.face.height > 500) continue;
    SCOPED_TRACE(c.name);
    EXPECT_GE(discCovered(framePicture(c.width, c.height, std::vector{c.face}, region, {}, 640, 480), c.width, c.height, region),
              0.999);
  }
  // A zoom below 1 still zooms out on request: a smaller face, the disc no longer covered.
  FramingOptions out;
  out.zoom = 0.5;
  const FaceBox face{300, 250, 200, 200};
  const Placement normal = framePicture(800, 1000, std::vector{face}, region, {}, 640, 480);
  const Placement zoomedOut = framePicture(800, 1000, std::vector{face}, region, out, 640, 480);
  EXPECT_NEAR(zoomedOut.scale, 0.5 * normal.scale, 1e-9);
  EXPECT_LT(discCovered(zoomedOut, 800, 1000, region), 0.9);
}

// Groups: every face at least half the largest one's size is framed
// together, each inside the disc, unless the largest face would then be
// smaller than an eighth of the disc's diameter; a much smaller face is left
// out of the group.
TEST(Framing, AGroupIsFramedTogetherWithEveryFaceInsideTheDisc) {
  const CoveredRegion region{326, 248, 231};
  struct Case {
    const char* name;
    int width, height;
    std::vector<FaceBox> faces;
    std::size_t together;  // faces framed together (1: the largest alone)
  };
  const Case cases[] = {
      {"two side by side", 1600, 1000, {{500, 300, 200, 200}, {900, 320, 190, 190}}, 2},
      {"three in a row", 2000, 1000, {{400, 300, 180, 180}, {900, 300, 200, 200}, {1400, 300, 170, 170}}, 3},
      {"four, one small", 2000, 1200,
       {{300, 400, 200, 200}, {800, 420, 200, 200}, {1300, 400, 200, 200}, {1700, 500, 60, 60}}, 3},
      {"five close together in a wide photo", 4000, 1500,
       {{1300, 500, 180, 180}, {1500, 520, 180, 180}, {1700, 480, 180, 180}, {1900, 500, 180, 180},
        {2100, 510, 180, 180}},
       5},
      {"two at the photo's top corners", 1500, 1500, {{50, 40, 250, 250}, {1200, 40, 250, 250}}, 2},
      {"two too far apart to keep large", 8000, 2000, {{200, 900, 150, 150}, {7600, 900, 150, 150}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FaceBox> group = groupOf(c.faces);
    const Placement p = framePicture(c.width, c.height, c.faces, region, {}, 640, 480);
    const FaceBox largest = group.front();
    std::size_t inside = 0;
    for (const FaceBox& f : group) inside += reach(p, f, region) <= 1 + 1e-9;
    EXPECT_GE(inside, c.together);
    if (c.together > 1) {
      EXPECT_EQ(group.size(), c.together);
      EXPECT_LE(reach(p, grownBox(groupBox(group)), region), 1 + 1e-9);  // the group's box too
      EXPECT_GE(largest.height * p.scale, smallestGroupFace * 2 * region.radius - 1e-9);
    } else {
      // The largest alone, at portrait size.
      EXPECT_GE(largest.height * p.scale, portraitFaceShare * 2 * region.radius - 1e-9);
    }
  }
}

TEST(Framing, WithoutAFaceTheDiscIsCoveredAndCoverStillCoversTheFrame) {
  const CoveredRegion region{326, 248, 231};
  for (const auto& [w, h] : {std::pair{2000, 3000}, {1000, 1000}, {4000, 1500}, {640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    // --fit auto with no face: the disc's bounding square covered, centred on the disc.
    const Placement p = framePicture(w, h, {}, region, {}, 640, 480);
    EXPECT_FALSE(p.cover);
    EXPECT_GE(discCovered(p, w, h, region), 0.999);
    const Point centre = onFrame(p, w / 2.0, h / 2.0);
    EXPECT_NEAR(centre.x, region.centerX, 1e-9);
    EXPECT_NEAR(centre.y, region.centerY, 1e-9);
    EXPECT_NEAR(std::min(w, h) * p.scale, 2 * region.radius, 1e-9);  // no larger than that
    // --fit cover: the whole frame covered, centred, as it always was; it
    // ignores a face and the region alike.
    FramingOptions cover;
    cover.fit = FitMode::cover;
    const Placement c = framePicture(w, h, std::vector{FaceBox{0, 0, 10, 10}}, CoveredRegion{10, 10, 5}, cover, 640, 480);
    EXPECT_TRUE(c.cover);
    const Point topLeft = onFrame(c, 0, 0), bottomRight = onFrame(c, w, h);
    EXPECT_NEAR(topLeft.x + bottomRight.x, 640, 1e-9);
    EXPECT_NEAR(topLeft.y + bottomRight.y, 480, 1e-9);
    EXPECT_NEAR(c.scale, std::max(640.0 / w, 480.0 / h), 1e-12);
  }
}

TEST(Framing, ContainFocusAndZoom) {
  const CoveredRegion region{326, 248, 231};
  FramingOptions contain;
  contain.fit = FitMode::contain;
  const Placement c = framePicture(3000, 2000, std::vector{FaceBox{0, 0, 100, 100}}, region, contain, 640, 480);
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
  const Placement f = framePicture(3000, 2000, std::vector{FaceBox{2000, 1000, 100, 100}}, region, focus, 640, 480);
  const Point point = onFrame(f, 750, 200);
  EXPECT_NEAR(point.x, region.centerX, 1e-9);
  EXPECT_NEAR(point.y, region.centerY, 1e-9);
  EXPECT_NEAR(f.scale, 2 * 480.0 / 2000, 1e-12);  // cover's scale, zoomed

  FramingOptions zoomed;
  zoomed.fit = FitMode::cover;
  zoomed.zoom = 1.5;
  const Placement z = framePicture(3000, 2000, {}, region, zoomed, 640, 480);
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
  FramingOptions cover;
  cover.fit = FitMode::cover;
  const Placement plain = framePicture(3000, 2000, {}, CoveredRegion{}, cover, 640, 480);
  for (const CoveredRegion& region : {CoveredRegion{}, CoveredRegion{320, 240, 2}, CoveredRegion{326, 248, 47.9}}) {
    SCOPED_TRACE("radius " + std::to_string(region.radius));
    for (const FramingOptions* options : {&face, &contain, &focus}) {
      const Placement p = framePicture(3000, 2000, std::vector{box}, region, *options, 640, 480);
      const Placement noFace = framePicture(3000, 2000, {}, region, *options, 640, 480);
      EXPECT_TRUE(noFace.regionTooSmall);
      EXPECT_EQ(noFace.scale, plain.scale);
      EXPECT_TRUE(p.regionTooSmall);
      EXPECT_TRUE(p.cover);
      EXPECT_EQ(p.scale, plain.scale);
      EXPECT_EQ(p.shiftX, plain.shiftX);
      EXPECT_EQ(p.shiftY, plain.shiftY);
    }
    const Placement zoomed = framePicture(3000, 2000, std::vector{box}, region, zoomedFace, 640, 480);
    EXPECT_TRUE(zoomed.regionTooSmall);
    EXPECT_EQ(zoomed.scale, 1.5 * plain.scale);
    EXPECT_NEAR(onFrame(zoomed, 1500, 1000).x, 320, 1e-9);
  }
  // A tenth of the frame's height is enough, and plain covering never needs
  // the region.
  EXPECT_FALSE(framePicture(3000, 2000, std::vector{box}, CoveredRegion{326, 248, 48}, contain, 640, 480).regionTooSmall);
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
  FramingOptions coverOptions;
  coverOptions.fit = FitMode::cover;
  const Placement cover = framePicture(400, 300, {}, {}, coverOptions, 640, 480);
  EXPECT_EQ(placePicture(picture, cover, 640, 480).pixels, fitPicture(picture, 640, 480).pixels);
}

}  // namespace
