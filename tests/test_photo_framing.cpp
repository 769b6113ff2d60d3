// Real photos of people, of each kind the framing meets, through the whole
// path at scale 2: the face search, framePicture on the pile a real pre-run
// leaves, and the balls coloured there, searched again for the face.
//
// The photos, in tests/photos:
// - astronaut.png: NASA's portrait of Eileen Collins, public domain, from
//   Debian's python3-skimage;
// - grace_hopper.jpg: the US Navy's portrait of Grace Hopper, public domain,
//   from Debian's python-matplotlib-data;
// - camera.png: a man with a camera, seen from the side, CC0 by Lav
//   Varshney, from Debian's python3-skimage.
// The tight crops, off-centre crops, the dark copy, the groups of three
// to five and a group whose heads lean are made from them here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "decode.h"
#include "faces.h"
#include "frame_pixels.h"
#include "framing.h"
#include "particles.h"
#include "prerun.h"
#include "resize.h"
#include "shown_share.h"
#include "test_photo.h"
#include "turned_picture.h"

namespace {

// The part x0, y0, width x height of a photo, scaled by `scale` (the
// core's resampling: a box filter when shrinking); every second person of a
// group is mirrored.
RgbaPicture cut(const RgbaPicture& from, double x0, double y0, double width, double height, double scale = 1,
                bool mirror = false) {
  std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(from.width) * from.height);
  for (std::size_t k = 0; k < rgb.size() / 3; ++k) std::copy_n(from.rgba.data() + 4 * k, 3, rgb.data() + 3 * k);
  const int w = static_cast<int>(width * scale), h = static_cast<int>(height * scale);
  std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(w) * h);
  resizePlaced(rgb.data(), from.width, from.height, out.data(), w, h, scale, x0 * scale, y0 * scale);
  RgbaPicture picture{w, h, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(w) * h, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::copy_n(out.data() + 3 * (static_cast<std::size_t>(y) * w + (mirror ? w - 1 - x : x)), 3,
                  picture.rgba.data() + 4 * (static_cast<std::size_t>(y) * w + x));
  return picture;
}

// A photo taken in poor light: every channel at a fifth.
RgbaPicture darkened(RgbaPicture picture) {
  for (std::size_t k = 0; k < picture.rgba.size(); ++k)
    if (k % 4 != 3) picture.rgba[k] = static_cast<std::uint8_t>(picture.rgba[k] / 5);
  return picture;
}

struct Person {
  const RgbaPicture* photo;
  FaceBox face;
  double x = 0, y = 0;  // where the head and shoulders stand in the group, in faces
};

// People posing together: each one's head and shoulders (the face, 0.9 of
// it above for the hair, two below, 1.8 faces wide) scaled so that every face
// is 100 px, every second one mirrored, painted back row first.
RgbaPicture group(const std::vector<Person>& people) {
  constexpr double face = 100;
  int width = 0, height = 0;
  std::vector<RgbaPicture> cuts;
  for (const Person& p : people) {
    const double k = face / p.face.height, cx = p.face.x + p.face.width / 2;
    cuts.push_back(cut(*p.photo, cx - 0.9 * p.face.height, p.face.y - 0.9 * p.face.height, 1.8 * p.face.height,
                       3.9 * p.face.height, k, cuts.size() % 2 == 1));
    width = std::max(width, static_cast<int>(p.x * face) + cuts.back().width);
    height = std::max(height, static_cast<int>(p.y * face) + cuts.back().height);
  }
  RgbaPicture out{width, height, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * height, 255)};
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const RgbaPicture& c = cuts[k];
    const int x0 = static_cast<int>(people[k].x * face), y0 = static_cast<int>(people[k].y * face);
    for (int y = 0; y < c.height && y0 + y < height; ++y)
      std::copy_n(c.rgba.data() + 4 * static_cast<std::size_t>(y) * c.width, 4 * c.width,
                  out.rgba.data() + 4 * (static_cast<std::size_t>(y0 + y) * width + x0));
  }
  return out;
}

// Heads that lean: each person's head and shoulders, cut as group() cuts
// them, turned by its angle (the face search's own turn, channel by channel,
// into a copy that holds it all, its corners the cut's edges repeated),
// side by side.
RgbaPicture leaningGroup(const RgbaPicture& photo, const FaceBox& face, std::initializer_list<int> leans) {
  const double k = 100 / face.height, cx = face.x + face.width / 2;
  const RgbaPicture head =
      cut(photo, cx - 0.9 * face.height, face.y - 0.9 * face.height, 1.8 * face.height, 3.9 * face.height, k);
  std::vector<RgbaPicture> heads;
  int width = 0, height = 0;
  for (const int lean : leans) {
    RgbaPicture t = turnedPicture(head, lean);
    width += t.width;
    height = std::max(height, t.height);
    heads.push_back(std::move(t));
  }
  RgbaPicture out{width, height, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * height, 255)};
  int x0 = 0;
  for (const RgbaPicture& h : heads) {
    for (int y = 0; y < h.height; ++y)
      std::copy_n(h.rgba.data() + 4 * static_cast<std::size_t>(y) * h.width, 4 * h.width,
                  out.rgba.data() + 4 * (static_cast<std::size_t>(y) * width + x0));
    x0 += h.width;
  }
  return out;
}

FaceBox placed(const FaceBox& f, const Placement& p) {
  return {f.x * p.scale - p.shiftX, f.y * p.scale - p.shiftY, f.width * p.scale, f.height * p.scale};
}

// The farthest corner of a box from the region's centre, in radii.
double reach(const FaceBox& b, const CoveredRegion& r) {
  const double dx = std::max(std::abs(b.x - r.centerX), std::abs(b.x + b.width - r.centerX));
  const double dy = std::max(std::abs(b.y - r.centerY), std::abs(b.y + b.height - r.centerY));
  return std::hypot(dx, dy) / r.radius;
}

FaceBox grown(const FaceBox& f) {
  return {f.x - faceMargin * f.width, f.y - faceMargin * f.height, f.width * (1 + 2 * faceMargin),
          f.height * (1 + 2 * faceMargin)};
}

class PhotoFramingTest : public ::testing::Test {
 protected:
  // One pre-run serves every photo: scale 2, seed 4242.
  static void SetUpTestSuite() {
    configureScale(2);
    record_ = new PreRunRecord;
    PreRunControl control;
    control.record = record_;
    ASSERT_TRUE(preparePour(SourceImage{}, 4242, nullptr, &control));
    region_ = coveredRegionOf(record_->finalState);
  }
  static void TearDownTestSuite() {
    delete record_;
    record_ = nullptr;
    configureScale(1);
  }

  static inline PreRunRecord* record_ = nullptr;
  static inline CoveredRegion region_;
};

TEST_F(PhotoFramingTest, EveryKindOfPhotoFillsTheDiscWithItsFacesInside) {
#ifdef POURTRAIT_SANITIZED
  GTEST_SKIP() << "the face search over a dozen photos takes minutes under the sanitizers";
#endif
  const RgbaPicture astronaut = loadTestPhoto("tests/photos/astronaut.png");
  const RgbaPicture hopper = loadTestPhoto("tests/photos/grace_hopper.jpg");
  const RgbaPicture camera = loadTestPhoto("tests/photos/camera.png");
  // Each face where the search finds it in the whole photo.
  std::string problem;
  const auto faceOf = [&](const RgbaPicture& photo) {
    const std::vector<FaceBox> faces = findFaces(photo, problem);
    EXPECT_EQ(faces.size(), 1u) << problem;
    return faces.empty() ? FaceBox{} : faces[0];
  };
  const FaceBox herFace = faceOf(astronaut), hopperFace = faceOf(hopper);
  ASSERT_GT(herFace.height, 0);
  ASSERT_GT(hopperFace.height, 0);

  struct Case {
    std::string name;
    RgbaPicture photo;
    std::size_t faces;  // found in the photo
    bool covers;        // the photo covers the disc with the face inside it
  };
  std::vector<Case> cases;
  cases.push_back({"head and shoulders: the astronaut", astronaut, 1, true});
  cases.push_back({"head and shoulders: Grace Hopper", hopper, 1, true});
  // Tight crops: the face and a tenth or a quarter of it around. The face
  // with its margin must lie inside the disc, so they cannot cover it all.
  for (const double around : {0.1, 0.25}) {
    const double m = around * hopperFace.height;
    cases.push_back({"a tight crop, " + std::to_string(static_cast<int>(around * 100)) + "% around the face",
                     cut(hopper, hopperFace.x - m, hopperFace.y - m, hopperFace.width + 2 * m, hopperFace.height + 2 * m),
                     1, false});
  }
  // The face's centre at 0.3 and 0.7 of a square crop's width, 0.3 of its
  // height: as large a crop as the photo allows.
  const double fx = herFace.x + herFace.width / 2, fy = herFace.y + herFace.height / 2;
  for (const auto& [corner, ax] : {std::pair{"upper left", 0.3}, {"upper right", 0.7}}) {
    const double side =
        std::min({fx / ax, (astronaut.width - fx) / (1 - ax), fy / 0.3, (astronaut.height - fy) / 0.7});
    cases.push_back({std::string("off centre, ") + corner, cut(astronaut, fx - ax * side, fy - 0.3 * side, side, side),
                     1, true});
  }
  cases.push_back({"a dark photo", darkened(hopper), 1, true});
  // Groups: a row of three, a row of four, and five in two rows.
  const auto her = [&](double x, double y) { return Person{&astronaut, herFace, x, y}; };
  const auto grace = [&](double x, double y) { return Person{&hopper, hopperFace, x, y}; };
  cases.push_back({"a group of three", group({her(0, 0), grace(1.8, 0), her(3.6, 0)}), 3, false});
  cases.push_back({"a group of four", group({grace(0, 0), her(1.8, 0), grace(3.6, 0), her(5.4, 0)}), 4, false});
  cases.push_back({"a group of five in two rows",
                   group({her(0, 0), grace(1.8, 0), her(3.6, 0), grace(0.9, 2.0), her(2.7, 2.0)}), 5, false});
  // Three people whose heads lean by 25 degrees either way and not at all:
  // the turned copies of the search find the two that lean, so that all
  // three are framed together.
  cases.push_back({"a group of three, two heads leaning", leaningGroup(astronaut, herFace, {-25, 0, 25}), 3, false});
  cases.push_back({"a profile", camera, 0, true});

  const double diameter = 2 * region_.radius;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FaceBox> faces = findFaces(c.photo, problem);
    ASSERT_EQ(faces.size(), c.faces);
    const Placement p = framePicture(c.photo.width, c.photo.height, faces, region_, {}, windowWidth, windowHeight);
    const double shown = shownShare(c.photo.width, c.photo.height, p, region_);
    if (c.covers) {
      EXPECT_GT(shown, 0.999);
    }
    if (faces.empty()) {
      // No face: the photo is centred on the disc.
      EXPECT_NEAR(c.photo.width * p.scale / 2 - p.shiftX, region_.centerX, 1.0);
      EXPECT_NEAR(c.photo.height * p.scale / 2 - p.shiftY, region_.centerY, 1.0);
      continue;
    }
    // A group is framed together, its box (with room for hair and chin)
    // grown by a tenth inside the disc, unless its largest face would then be
    // smaller than an eighth of the disc: then that face alone, at least at
    // portrait size. Either way, what is framed lies inside the disc.
    const std::vector<FaceBox> together = groupOf(faces);
    const FaceBox box = together.size() > 1 ? groupBox(together) : faces.front();
    const double boxFits = diameter / std::hypot(grown(box).width, grown(box).height);  // the most it can be scaled
    const bool asGroup = together.size() > 1 && together.front().height * boxFits >= smallestGroupFace * diameter;
    EXPECT_EQ(asGroup, c.faces > 1) << "people standing together are framed together";
    const FaceBox framed = asGroup ? box : faces.front();
    const double farthest = reach(grown(placed(framed, p)), region_);
    EXPECT_LE(farthest, 1 + 1e-9);
    for (const FaceBox& f : asGroup ? together : std::vector{faces.front()})
      EXPECT_LE(reach(placed(f, p), region_), 1 + 1e-9);
    EXPECT_GE(placed(faces.front(), p).height, (asGroup ? smallestGroupFace : portraitFaceShare) * diameter - 1e-6);
    // Where the disc is not covered, covering would have cut into what is
    // framed: the photo is as large as that allows.
    if (shown < 0.999) {
      EXPECT_GT(farthest, 0.95) << "shown " << shown;
    }
  }
}

}  // namespace
