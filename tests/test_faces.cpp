// Faces found in real photos: the astronaut of scikit-image's sample data
// (tests/photos/astronaut.png, NASA's portrait of Eileen Collins, from
// Debian's python3-skimage), as it is, pasted small into a large scene and
// turned so that her head leans; Grace Hopper's portrait (from Debian's
// python-matplotlib-data) turned too. And the turn the search makes its
// leaning copies with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "decode.h"
#include "faces.h"
#include "picture.h"
#include "turn.h"
#include "test_photo.h"
#include "turned_picture.h"

namespace {

RgbaPicture astronaut() { return loadTestPhoto("tests/photos/astronaut.png"); }


// Where a box of `picture` lies once it is turned as `turnedPicture` turns it: its
// centre carried along, its size kept.
FaceBox turnedBox(const RgbaPicture& picture, int degrees, const FaceBox& box) {
  std::int32_t width = 0, height = 0;
  turnedSize(degrees, picture.width, picture.height, width, height);
  // Turning the turned copy back by -degrees, into the picture's size, puts
  // the picture where it was: its points lie in the copy where that turn
  // takes them from.
  const TurnedPoint c =
      turnedBack(-degrees, width, height, picture.width, picture.height, box.x + box.width / 2, box.y + box.height / 2);
  return {c.x - box.width / 2, c.y - box.height / 2, box.width, box.height};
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

// Heads that lean: the portraits turned by 20 to 30 degrees either way. The
// upright search misses each (it finds the astronaut up to about 18 degrees
// one way and 11 the other, Grace Hopper 8 and 12); the copies the search
// turns by 20 degrees find them where they are, about the size they are.
TEST(Faces, HeadsThatLeanAreFound) {
  struct Case {
    const char* photo;
    std::vector<int> leans;
  };
  // Grace Hopper at 30 degrees anticlockwise is beyond what two turned copies
  // reach (28 degrees); the astronaut is found to 36 that way.
  const Case cases[] = {{"tests/photos/astronaut.png", {-30, -25, -20, 20, 25, 30}},
                        {"tests/photos/grace_hopper.jpg", {-25, -20, 20, 25, 30}}};
  for (const Case& c : cases) {
    const RgbaPicture photo = loadTestPhoto(c.photo);
    std::string problem;
    const std::vector<FaceBox> upright = findFaces(photo, problem);
    ASSERT_EQ(upright.size(), 1u) << c.photo;
    for (const int lean : c.leans) {
      SCOPED_TRACE(std::string(c.photo) + " leaning " + std::to_string(lean));
      const RgbaPicture leaning = turnedPicture(photo, lean);
      EXPECT_TRUE(findUprightFaces(leaning, problem).empty());
      const std::vector<FaceBox> found = findFaces(leaning, problem);
      ASSERT_EQ(found.size(), 1u);
      expectFaceNear(found[0], turnedBox(photo, lean, upright[0]));
    }
  }
}

// A group whose heads lean either way is a group: three copies of the
// portrait turned by -25, 0 and 25 degrees side by side. The upright search
// finds the middle one alone.
TEST(Faces, AGroupOfLeaningHeadsIsFoundWhole) {
  // Her head and shoulders: 256 x 320 pixels of the portrait around her face.
  const RgbaPicture portrait = astronaut();
  RgbaPicture head{256, 320, std::vector<std::uint8_t>(4 * 256 * 320)};
  for (int y = 0; y < head.height; ++y)
    std::copy_n(portrait.rgba.data() + 4 * (static_cast<std::size_t>(y) * portrait.width + 96), 4 * head.width,
                head.rgba.data() + 4 * static_cast<std::size_t>(y) * head.width);
  const FaceBox face{astronautFace.x - 96, astronautFace.y, astronautFace.width, astronautFace.height};
  const int leans[] = {-25, 0, 25};
  std::vector<RgbaPicture> heads;
  int width = 0, height = 0;
  for (const int lean : leans) {
    heads.push_back(turnedPicture(head, lean));
    width += heads.back().width;
    height = std::max(height, heads.back().height);
  }
  RgbaPicture group = pasted(head, 0, width, height, 0, 0);  // the flat background alone
  std::vector<FaceBox> want;
  int x0 = 0;
  for (std::size_t k = 0; k < heads.size(); ++k) {
    const RgbaPicture& h = heads[k];
    for (int y = 0; y < h.height; ++y)
      std::copy_n(h.rgba.data() + 4 * static_cast<std::size_t>(y) * h.width, 4 * h.width,
                  group.rgba.data() + 4 * (static_cast<std::size_t>(y) * width + x0));
    const FaceBox at = turnedBox(head, leans[k], face);
    want.push_back({at.x + x0, at.y, at.width, at.height});
    x0 += h.width;
  }
  std::string problem;
  EXPECT_EQ(findUprightFaces(group, problem).size(), 1u);
  std::vector<FaceBox> found = findFaces(group, problem);
  ASSERT_EQ(found.size(), 3u);
  std::sort(found.begin(), found.end(), [](const FaceBox& a, const FaceBox& b) { return a.x < b.x; });
  for (std::size_t k = 0; k < want.size(); ++k) expectFaceNear(found[k], want[k]);
}

// Photos without a face stay without one, turned copies and all: a man seen
// from the side, the default picture (a sunset) and patterns.
TEST(Faces, PhotosWithoutAFaceHaveNone) {
  for (const char* path : {"tests/photos/camera.png", "resources/source.bmp"}) {
    SCOPED_TRACE(path);
    std::string problem;
    EXPECT_TRUE(findFaces(loadTestPhoto(path), problem).empty());
    EXPECT_EQ(problem, "");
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
    EXPECT_TRUE(findFaces(picture, problem).empty());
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

namespace {

// The turn, which the desktop and the page both make their leaning copies
// with: its fixed-point sine and cosine, a quarter turn that moves every
// pixel exactly, a dot that lands where turnedBack says, and the halving.
TEST(Turn, IsTheTurnItSaysItIs) {
  for (const int degrees : {-30, -20, 0, 1, 20, 45}) {
    SCOPED_TRACE(degrees);
    const Turn t = turnOf(degrees);
    EXPECT_EQ(t.cosine, std::lround(std::cos(degrees * std::acos(-1.0) / 180) * 65536));
    EXPECT_EQ(t.sine, std::lround(std::sin(degrees * std::acos(-1.0) / 180) * 65536));
  }
  EXPECT_EQ(turnOf(200).degrees, 90);

  // A quarter turn clockwise: the copy's column x is the picture's row
  // height - 1 - x, read along; and no turn at all leaves it as it is.
  const int w = 7, h = 4;
  std::vector<std::uint8_t> grey(w * h);
  for (int k = 0; k < w * h; ++k) grey[k] = static_cast<std::uint8_t>(k * 9);
  std::int32_t tw = 0, th = 0;
  turnedSize(90, w, h, tw, th);
  ASSERT_EQ(std::pair(tw, th), std::pair(h, w));
  std::vector<std::uint8_t> quarter(w * h), same(w * h);
  turnGrey(grey.data(), w, h, 90, quarter.data(), tw, th);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) EXPECT_EQ(quarter[y * tw + x], grey[(h - 1 - x) * w + y]) << x << ", " << y;
  turnGrey(grey.data(), w, h, 0, same.data(), w, h);
  EXPECT_EQ(same, grey);

  // A bright dot on black, turned by 20 degrees either way into a copy that
  // holds it all: the copy's brightest pixel turns back onto the dot.
  const int side = 61;
  std::vector<std::uint8_t> dot(side * 41, 0);
  for (int y = 9; y < 12; ++y)
    for (int x = 44; x < 47; ++x) dot[y * side + x] = 250;
  for (const int degrees : {-20, 20}) {
    SCOPED_TRACE(degrees);
    turnedSize(degrees, side, 41, tw, th);
    EXPECT_EQ(tw, static_cast<int>(std::ceil(side * std::cos(0.349066) + 41 * std::sin(0.349066))));
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(tw) * th);
    turnGrey(dot.data(), side, 41, degrees, copy.data(), tw, th);
    const auto brightest = std::max_element(copy.begin(), copy.end()) - copy.begin();
    const TurnedPoint at = turnedBack(degrees, side, 41, tw, th, brightest % tw + 0.5, brightest / tw + 0.5);
    EXPECT_NEAR(at.x, 45.5, 1.0);
    EXPECT_NEAR(at.y, 10.5, 1.0);
    EXPECT_EQ(copy[0], 0);  // a corner beyond the picture repeats its (black) edge
  }

  // Halving: the mean of each 2 x 2 square, rounded half up; an odd last
  // row and column left out.
  const std::vector<std::uint8_t> squares{0, 1, 10, 10, 7,  //
                                          1, 1, 11, 11, 9,  //
                                          5, 5, 5,  5,  5};
  std::vector<std::uint8_t> half(2);
  halveGrey(squares.data(), 5, 3, half.data());
  EXPECT_EQ(half, (std::vector<std::uint8_t>{1, 11}));
}

}  // namespace
