// Framing on real piles, at every scale: the covered region measured on the
// pile a pre-run really leaves, and the photo of the astronaut
// (tests/photos/astronaut.png, NASA's portrait of Eileen Collins, from
// Debian's python3-skimage) framed and coloured on it in each way the
// options allow. One pre-run per scale and seed; every case is coloured
// again on its record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "decode.h"
#include "framing.h"
#include "particles.h"
#include "prerun.h"

namespace {

// The astronaut's face, as a person would draw its box.
constexpr FaceBox astronautFace{176, 66, 96, 96};
constexpr Color background{25, 25, 25};

class PileFramingTest : public ::testing::TestWithParam<std::tuple<int, std::uint32_t>> {
 protected:
  void TearDown() override { configureScale(1); }
};

double distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

TEST_P(PileFramingTest, ThePileIsMeasuredWholeAndEveryFramingColoursIt) {
  const auto [scale, seed] = GetParam();
#ifdef POURTRAIT_SANITIZED
  // Minutes under the sanitizers; the whole --output path runs there at scale 3.
  if (scale > 2) GTEST_SKIP() << "scale " << scale << " runs in the optimised build";
#endif
  std::string error;
  RgbaPicture photo = readPicture("tests/photos/astronaut.png", decodeAnyPicture, error);
  ASSERT_EQ(error, "");
  configureScale(scale);
  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  ASSERT_TRUE(preparePour(SourceImage{}, seed, nullptr, &control));

  // Measured where the balls came to rest: the frame of the sharpest frame.
  std::copy(record.finalState.begin(), record.finalState.end(), particles);
  activeCount = totalCount;
  const CoveredRegion region = coveredRegionOfPool();
  const double container = world.containerRadius;
  // The pile fills most of the container: a bare segment at the top, never
  // more. The disc found is no larger than the container, near its centre,
  // and mostly covered.
  EXPECT_GT(region.radius, 0.75 * container);
  EXPECT_LE(region.radius, container);
  EXPECT_LT(distance(region.centerX, region.centerY, world.centerX, world.centerY), 0.15 * container);
  std::vector<std::uint8_t> covered(static_cast<std::size_t>(windowWidth) * windowHeight);
  for (const Particle& p : record.finalState) {
    const Square s = ballSquare(p);
    for (int y = std::max(s.y, 0); y < std::min(s.y + s.side, windowHeight); ++y)
      for (int x = std::max(s.x, 0); x < std::min(s.x + s.side, windowWidth); ++x)
        covered[static_cast<std::size_t>(y) * windowWidth + x] = 1;
  }
  double inDisc = 0, coveredInDisc = 0;
  for (int y = 0; y < windowHeight; ++y)
    for (int x = 0; x < windowWidth; ++x)
      if (distance(x + 0.5, y + 0.5, region.centerX, region.centerY) < region.radius) {
        ++inDisc;
        coveredInDisc += covered[static_cast<std::size_t>(y) * windowWidth + x];
      }
  EXPECT_GT(coveredInDisc / inDisc, 0.8);

  struct Case {
    const char* name;
    FramingOptions framing;
    bool face;
  };
  FramingOptions contain, focus, zoomedOut, coverZoomed;
  contain.fit = FitMode::contain;
  focus.focusX = 0.4;
  focus.focusY = 0.25;
  focus.zoom = 1.5;
  zoomedOut.zoom = 0.8;
  coverZoomed.fit = FitMode::cover;
  coverZoomed.zoom = 1.2;
  const Case cases[] = {
      {"the face", {}, true}, {"the face, zoomed out", zoomedOut, true}, {"no face", {}, false},
      {"contain", contain, false},
      {"focus and zoom", focus, false}, {"cover, zoomed", coverZoomed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PourPicture picture{photo, c.framing, c.face ? std::vector{astronautFace} : std::vector<FaceBox>{}};
    const Placement placement =
        framePicture(photo.width, photo.height, picture.faces, region, c.framing, windowWidth, windowHeight);
    EXPECT_FALSE(placement.regionTooSmall);
    if (c.face) {
      // The face inside the disc (its box grown by a tenth on every side), at portrait size.
      const FaceBox& f = astronautFace;
      for (const double x : {f.x - faceMargin * f.width, f.x + (1 + faceMargin) * f.width})
        for (const double y : {f.y - faceMargin * f.height, f.y + (1 + faceMargin) * f.height})
          EXPECT_LE(distance(x * placement.scale - placement.shiftX, y * placement.scale - placement.shiftY,
                             region.centerX, region.centerY),
                    region.radius + 1e-6);
      EXPECT_GE(f.height * placement.scale, portraitFaceShare * 2 * region.radius * c.framing.zoom - 1e-6);
    }
    EXPECT_FALSE(recolorPour(picture, record, seed));
    // The balls in the disc show the picture, not the empty background.
    int inside = 0, showing = 0;
    for (const Particle& p : record.finalState) {
      if (distance(p.x, p.y, region.centerX, region.centerY) >= region.radius) continue;
      ++inside;
      showing += !(Color{p.red, p.green, p.blue} == background);
    }
    EXPECT_GT(showing, 0.6 * inside) << showing << " of " << inside;
  }
}

// Seed 7 at scale 4 crashed the framing once, seed 42 framed into a point.
INSTANTIATE_TEST_SUITE_P(ScalesAndSeeds, PileFramingTest,
                         ::testing::Values(std::tuple{1, 1u}, std::tuple{1, 2u}, std::tuple{2, 3u},
                                           std::tuple{2, 4u}, std::tuple{3, 7u}, std::tuple{3, 5u},
                                           std::tuple{4, 7u}, std::tuple{4, 42u}),
                         [](const auto& info) {
                           return "scale" + std::to_string(std::get<0>(info.param)) + "_seed" +
                                  std::to_string(std::get<1>(info.param));
                         });

}  // namespace
