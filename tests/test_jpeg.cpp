// JPEGs as phones and print shops write them: turned by an EXIF orientation,
// in CMYK or YCCK, progressive or arithmetic-coded, and larger than the
// decoding limit. Each file is written here with libjpeg.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "decode.h"
#include "jpeg_write.h"
#include "picture.h"

namespace {

struct Rgb {
  int r, g, b;
};

// A picture of four flat quadrants, so that lossy coding keeps each colour.
constexpr Rgb corner[2][2] = {{{230, 30, 30}, {30, 200, 40}}, {{40, 60, 220}, {240, 220, 40}}};  // [bottom][right]

Rgb quadrantAt(int x, int y, int w, int h) { return corner[y >= h / 2][x >= w / 2]; }

void expectNear(const RgbaPicture& p, int x, int y, Rgb want, int tolerance = 12) {
  const std::uint8_t* px = p.rgba.data() + 4 * (static_cast<std::size_t>(y) * p.width + x);
  EXPECT_NEAR(px[0], want.r, tolerance) << "at " << x << ", " << y;
  EXPECT_NEAR(px[1], want.g, tolerance) << "at " << x << ", " << y;
  EXPECT_NEAR(px[2], want.b, tolerance) << "at " << x << ", " << y;
}

RgbaPicture decode(const std::vector<std::uint8_t>& bytes) {
  std::string error;
  RgbaPicture picture = decodePictureRgba(bytes, decodeAnyPicture, error);
  EXPECT_EQ(error, "");
  return picture;
}

// Where a stored pixel shows once the picture is upright, from the EXIF
// definition of each orientation: the visual side that the stored first row
// and first column show on.
enum Side { top, bottom, left, right };
constexpr Side firstRow[9] = {top, top, top, bottom, bottom, left, right, right, left};
constexpr Side firstColumn[9] = {left, left, right, right, left, top, top, bottom, bottom};

TEST(Jpeg, EveryExifOrientationComesOutUpright) {
  const int w = 120, h = 80;  // upright size
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const bool turned = firstRow[orientation] == left || firstRow[orientation] == right;
    const int storedW = turned ? h : w, storedH = turned ? w : h;
    // Stored pixel (sx, sy) shows at upright (x, y):
    const auto shownAt = [&](int sx, int sy) {
      int x = 0, y = 0;
      switch (firstRow[orientation]) {
        case top:
          y = sy;
          break;
        case bottom:
          y = h - 1 - sy;
          break;
        case left:
          x = sy;
          break;
        case right:
          x = w - 1 - sy;
          break;
      }
      switch (firstColumn[orientation]) {
        case top:
          y = sx;
          break;
        case bottom:
          y = h - 1 - sx;
          break;
        case left:
          x = sx;
          break;
        case right:
          x = w - 1 - sx;
          break;
      }
      return std::pair{x, y};
    };
    JpegSettings settings;
    settings.orientation = orientation;
    const auto bytes = writeJpeg(
        storedW, storedH,
        [&](int sy, std::uint8_t* out) {
          for (int sx = 0; sx < storedW; ++sx, out += 3) {
            const auto [x, y] = shownAt(sx, sy);
            const Rgb c = quadrantAt(x, y, w, h);
            out[0] = static_cast<std::uint8_t>(c.r), out[1] = static_cast<std::uint8_t>(c.g),
            out[2] = static_cast<std::uint8_t>(c.b);
          }
        },
        settings);
    const RgbaPicture picture = decode(bytes);
    ASSERT_EQ(picture.width, w);
    ASSERT_EQ(picture.height, h);
    for (const auto& [x, y] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}})
      expectNear(picture, x, y, quadrantAt(x, y, w, h));
  }
}

TEST(Jpeg, CmykYcckGreyProgressiveAndArithmeticDecodeToTheirColours) {
  const int w = 64, h = 48;
  using C = JpegSettings::Colours;
  struct Case {
    const char* name;
    JpegSettings settings;
  };
  const Case cases[] = {
      {"Adobe CMYK (ink stored inverted)", {95, 0, C::cmyk, true}},
      {"plain CMYK (no Adobe marker)", {95, 0, C::cmyk, false}},
      {"Adobe YCCK", {95, 0, C::ycck, true}},
      {"progressive", {95, 0, C::rgb, true, true}},
      {"arithmetic-coded", {95, 0, C::rgb, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool inks = c.settings.colours == C::cmyk || c.settings.colours == C::ycck;
    const bool inverted = inks && c.settings.adobeMarker;
    const auto bytes = writeJpeg(
        w, h,
        [&](int y, std::uint8_t* out) {
          for (int x = 0; x < w; ++x) {
            const Rgb rgb = quadrantAt(x, y, w, h);
            if (!inks) {
              out[0] = static_cast<std::uint8_t>(rgb.r), out[1] = static_cast<std::uint8_t>(rgb.g);
              out[2] = static_cast<std::uint8_t>(rgb.b);
              out += 3;
              continue;
            }
            // No black ink: cyan, magenta and yellow are what red, green and blue lack.
            const int ink[4] = {255 - rgb.r, 255 - rgb.g, 255 - rgb.b, 0};
            for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(inverted ? 255 - ink[k] : ink[k]);
            out += 4;
          }
        },
        c.settings);
    const RgbaPicture picture = decode(bytes);
    ASSERT_EQ(picture.width, w);
    for (const auto& [x, y] : {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}})
      expectNear(picture, x, y, quadrantAt(x, y, w, h));
  }

  // Grey: every channel the same.
  JpegSettings grey;
  grey.colours = C::grey;
  const RgbaPicture g = decode(writeJpeg(
      w, h,
      [&](int, std::uint8_t* out) {
        for (int x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(x < w / 2 ? 40 : 200);
      },
      grey));
  ASSERT_EQ(g.width, w);
  expectNear(g, w / 4, h / 2, {40, 40, 40}, 4);
  expectNear(g, 3 * w / 4, h / 2, {200, 200, 200}, 4);
}

TEST(Jpeg, APhotoLargerThanTheLimitIsDecodedAtTheLargestScaleThatFits) {
  // 8200 x 8200 RGBA is just over 256 MiB; 7/8 of each side fits.
  const int side = 8200;
  const auto bytes = writeJpeg(side, side,
                               [&](int y, std::uint8_t* out) {
                                 for (int x = 0; x < side; ++x, out += 3) {
                                   const Rgb c = quadrantAt(x, y, side, side);
                                   out[0] = static_cast<std::uint8_t>(c.r), out[1] = static_cast<std::uint8_t>(c.g),
                                   out[2] = static_cast<std::uint8_t>(c.b);
                                 }
                               },
                               {60});
  // In a child of its own, so that its peak memory is the decoding's.
  int pipe_[2];
  ASSERT_EQ(pipe(pipe_), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_[0]);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::string error;
    const RgbaPicture picture = decodePictureRgba(bytes, decodeAnyPicture, error);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    long report[4] = {picture.width, picture.height, after.ru_maxrss - before.ru_maxrss, error.empty() ? 0 : 1};
    // The quadrants' colours, checked in the parent.
    const std::uint8_t* px = picture.rgba.data() + 4 * (static_cast<std::size_t>(picture.height / 4) * picture.width +
                                                        static_cast<std::size_t>(3 * picture.width / 4));
    const long colour[3] = {px[0], px[1], px[2]};
    if (write(pipe_[1], report, sizeof report) != sizeof report || write(pipe_[1], colour, sizeof colour) < 0)
      std::_Exit(2);
    std::_Exit(0);
  }
  close(pipe_[1]);
  long report[4] = {}, colour[3] = {};
  ASSERT_EQ(read(pipe_[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
  ASSERT_EQ(read(pipe_[0], colour, sizeof colour), static_cast<ssize_t>(sizeof colour));
  close(pipe_[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(report[3], 0) << "decoding failed";
  EXPECT_EQ(report[0], side * 7 / 8);
  EXPECT_EQ(report[1], side * 7 / 8);
  EXPECT_NEAR(colour[0], corner[0][1].r, 12);
  EXPECT_NEAR(colour[1], corner[0][1].g, 12);
#ifndef POURTRAIT_SANITIZED
  // The decoded picture (7175 x 7175 x 4, 196 MiB) and libjpeg's working
  // memory, within 1.5 times the 256 MiB limit.
  EXPECT_LT(report[2] * 1024, static_cast<long>(maxDecodedBytes * 3 / 2)) << report[2] << " KiB";
#endif
}

}  // namespace
