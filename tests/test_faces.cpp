// Faces found in real photos: the astronaut of scikit-image's sample data
// (tests/photos/astronaut.png, NASA's portrait of Eileen Collins, from
// Debian's python3-skimage), as it is and pasted small into a large scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "decode.h"
#include "faces.h"
#include "picture.h"

namespace {

RgbaPicture astronaut() {
  std::string error;
  RgbaPicture picture = readPicture("tests/photos/astronaut.png", decodeAnyPicture, error);
  EXPECT_EQ(error, "");
  return picture;
}

// The astronaut's face, as a person would draw its box.
constexpr FaceBox astronautFace{176, 66, 96, 96};

void expectFaceNear(const std::optional<FaceBox>& found, const FaceBox& want) {
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(found->x + found->width / 2, want.x + want.width / 2, want.width * 0.2);
  EXPECT_NEAR(found->y + found->height / 2, want.y + want.height / 2, want.height * 0.2);
  EXPECT_NEAR(found->height, want.height, want.height * 0.25);
}

// `picture` scaled by `scale` (nearest pixel) into a canvas of a flat colour,
// its top-left corner at (x0, y0).
RgbaPicture pasted(const RgbaPicture& picture, double scale, int width, int height, int x0, int y0) {
  RgbaPicture canvas{width, height, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * height)};
  for (std::size_t k = 0; k < canvas.rgba.size(); k += 4)
    canvas.rgba[k] = 70, canvas.rgba[k + 1] = 90, canvas.rgba[k + 2] = 80, canvas.rgba[k + 3] = 255;
  const int w = static_cast<int>(picture.width * scale), h = static_cast<int>(picture.height * scale);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = static_cast<int>(x / scale), sy = static_cast<int>(y / scale);
      std::copy_n(picture.rgba.data() + 4 * (static_cast<std::size_t>(sy) * picture.width + sx), 4,
                  canvas.rgba.data() + 4 * (static_cast<std::size_t>(y0 + y) * width + x0 + x));
    }
  return canvas;
}

TEST(Faces, TheAstronautsFaceIsFoundInHerPortrait) {
  std::string problem;
  expectFaceNear(findFace(astronaut(), problem), astronautFace);
  EXPECT_EQ(problem, "");
}

TEST(Faces, SmallAndOffCentreFacesInLargePicturesAreFound) {
  const RgbaPicture portrait = astronaut();
  struct Case {
    const char* name;
    double scale;
    int width, height, x0, y0;
  };
  const Case cases[] = {
      // The face is 96 px at scale 1: 5% of the shorter side in both.
      {"12 megapixels, face 5% of the shorter side", 1.56, 4000, 3000, 2600, 400},
      {"wide scene, face at its left edge", 0.5, 1800, 700, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string problem;
    const auto found = findFace(pasted(portrait, c.scale, c.width, c.height, c.x0, c.y0), problem);
    expectFaceNear(found, {c.x0 + astronautFace.x * c.scale, c.y0 + astronautFace.y * c.scale,
                           astronautFace.width * c.scale, astronautFace.height * c.scale});
  }
}

TEST(Faces, PatternsAreNotTakenForFaces) {
  const int w = 800, h = 600;
  RgbaPicture picture{w, h, std::vector<std::uint8_t>(4 * w * h)};
  struct Pattern {
    const char* name;
    std::uint8_t (*grey)(int x, int y);
  };
  const Pattern patterns[] = {
      {"checkerboard", [](int x, int y) { return static_cast<std::uint8_t>(((x / 40 + y / 40) % 2) * 200 + 20); }},
      {"dots", [](int x, int y) { return static_cast<std::uint8_t>((x % 50 < 12 && y % 50 < 12) ? 10 : 220); }},
      {"noise", [](int x, int y) { return static_cast<std::uint8_t>((x * 7919 + y * 104729) % 251); }},
  };
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* px = picture.rgba.data() + 4 * (static_cast<std::size_t>(y) * w + x);
        px[0] = px[1] = px[2] = p.grey(x, y);
        px[3] = 255;
      }
    std::string problem;
    EXPECT_FALSE(findFace(picture, problem).has_value());
  }
}

// A group, composed here from the real face: three and five portraits side
// by side, one of them smaller. Every face at least half the largest one's
// size is found; a much smaller one is left out of the group.
TEST(Faces, EveryFaceOfAGroupIsFound) {
  const RgbaPicture portrait = astronaut();
  struct Case {
    const char* name;
    std::vector<double> scales;  // of each portrait, left to right
    std::size_t expected;
  };
  const Case cases[] = {{"three alike", {0.6, 0.6, 0.6}, 3},
                        {"four, one smaller by two thirds", {0.6, 0.6, 0.2, 0.6}, 3},
                        {"five alike", {0.5, 0.5, 0.5, 0.5, 0.5}, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int width = 0;
    for (const double k : c.scales) width += static_cast<int>(512 * k) + 20;
    RgbaPicture group{width, 340, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * 340)};
    for (std::size_t k = 0; k < group.rgba.size(); k += 4)
      group.rgba[k] = 70, group.rgba[k + 1] = 90, group.rgba[k + 2] = 80, group.rgba[k + 3] = 255;
    int x0 = 10;
    std::vector<FaceBox> want;
    for (const double k : c.scales) {
      const int side = static_cast<int>(512 * k);
      for (int y = 0; y < side && y < 340; ++y)
        for (int x = 0; x < side; ++x) {
          const int sx = static_cast<int>(x / k), sy = static_cast<int>(y / k);
          std::copy_n(portrait.rgba.data() + 4 * (static_cast<std::size_t>(sy) * 512 + sx), 4,
                      group.rgba.data() + 4 * (static_cast<std::size_t>(y) * width + x0 + x));
        }
      if (k * 3 > 1.0) want.push_back({x0 + astronautFace.x * k, astronautFace.y * k, astronautFace.width * k,
                                       astronautFace.height * k});
      x0 += side + 20;
    }
    std::string problem;
    std::vector<FaceBox> found = findFaces(group, problem);
    ASSERT_EQ(found.size(), c.expected);
    std::sort(found.begin(), found.end(), [](const FaceBox& a, const FaceBox& b) { return a.x < b.x; });
    for (std::size_t k = 0; k < want.size(); ++k) expectFaceNear(found[k], want[k]);
  }
}

// A face that fills the photo, as a tight crop has it, lacks the context
// that the cascades look for around a face: the padded search finds it.
TEST(Faces, AFaceThatFillsThePhotoIsFound) {
  const RgbaPicture portrait = astronaut();
  struct Case {
    const char* name;
    double scale;
    int side;
  };
  const Case cases[] = {{"the face box itself", 1.0, 96}, {"the face box, enlarged", 254.0 / 96, 254}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The crop of the face box, scaled by nearest pixel.
    RgbaPicture crop{c.side, c.side, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(c.side) * c.side)};
    for (int y = 0; y < c.side; ++y)
      for (int x = 0; x < c.side; ++x) {
        const int sx = static_cast<int>(astronautFace.x + x / c.scale), sy = static_cast<int>(astronautFace.y + y / c.scale);
        std::copy_n(portrait.rgba.data() + 4 * (static_cast<std::size_t>(sy) * portrait.width + sx), 4,
                    crop.rgba.data() + 4 * (static_cast<std::size_t>(y) * c.side + x));
      }
    std::string problem;
    expectFaceNear(findFace(crop, problem), {0, 0, static_cast<double>(c.side), static_cast<double>(c.side)});
  }
}

// Long, thin pictures: their search copies once had a side rounded down to
// nothing, and OpenCV threw. Too thin to hold a face, they are not searched.
TEST(Faces, ThinPicturesAreSearchedWithoutFailing) {
  for (const auto& [w, h] : {std::pair{1, 6400}, {6400, 1}, {3, 9600}, {1, 65500}, {2, 40}, {30, 30}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const RgbaPicture thin{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h, 128)};
    std::string problem;
    EXPECT_NO_THROW(EXPECT_FALSE(findFace(thin, problem).has_value()));
    EXPECT_EQ(problem, "");
  }
}

}  // namespace
