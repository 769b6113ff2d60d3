// Any picture, fitted to the frame: files written here with SDL2_image's PNG
// and JPEG writers, SDL's BMP writer and the project's own BMP writer, then
// loaded the way the program loads them.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmp_write.h"
#include "decode.h"
#include "particles.h"
#include "picture.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "source_image.h"

namespace {

// Alpha defaults to 255, so a painter that returns three values paints an opaque pixel. Only the
// transparency test passes a fourth.
struct Rgba {
  std::uint8_t r, g, b, a = 255;
};
using Painter = std::function<Rgba(int x, int y)>;

// A surface painted pixel by pixel.
SDL_Surface* paint(int w, int h, const Painter& at) {
  // RGBA32 names a byte order in memory, not a packed integer layout, so writing red, green, blue,
  // alpha at offsets 0 to 3 is right on either endianness.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgba c = at(x, y);
      // Rows are stepped by the pitch, which is in bytes and may be larger than 4 * w where SDL
      // pads them.
      std::uint8_t* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  // The caller owns the surface and must free it.
  return s;
}

// Gives each test a scratch directory, writers that fill it with pictures, and a loader that
// expects success. The directory name holds the process id, so test processes running side by side
// do not delete each other's files.
class FitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("pourtrait-fit-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  // Runs after a failed ASSERT too, so no pictures are left behind.
  void TearDown() override { std::filesystem::remove_all(dir); }

  enum class Writer { png, jpeg, bmp32 };
  std::filesystem::path write(const std::string& name, int w, int h, const Painter& at, Writer how = Writer::png) {
    const auto path = dir / name;
    SDL_Surface* s = paint(w, h, at);
    // All three writers return 0 on success, so one check below serves them. JPEG is written at
    // quality 100 to keep its loss small.
    const int status = how == Writer::png    ? IMG_SavePNG(s, path.c_str())
                       : how == Writer::jpeg ? IMG_SaveJPG(s, path.c_str(), 100)
                                             : SDL_SaveBMP(s, path.c_str());
    SDL_FreeSurface(s);
    EXPECT_EQ(status, 0) << SDL_GetError();
    return path;
  }
  std::filesystem::path writeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before the path is handed to a loader.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // For pictures that must load. A problem is recorded as a failure but does not stop the test, so
  // the image returned may then be empty.
  SourceImage load(const std::filesystem::path& path) {
    std::string error;
    SourceImage image = loadPicture(path, decodeAnyPicture, 640, 480, error);
    EXPECT_EQ(error, "") << path;
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    return image;
  }

  std::filesystem::path dir;
};

// The colour at window pixel (x, y), read through the program's own lookup.
Color at(const SourceImage& image, int x, int y) { return colorAt(image, x + 0.5f, y + 0.5f); }

// The sums wrap modulo 256. Pixel (321, 17) gives red 2264 - 2048 = 216, green 51 and blue 336 -
// 256 = 80. A step in x changes red by 7 and a step in y changes green by 3, so a picture shifted
// by one pixel cannot pass.
Rgba blocks(int x, int y) {
  // Every pixel differs from its neighbours.
  return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(x ^ y)};
}

TEST_F(FitTest, FramesSizedBmpComesOutByteForByteAsTheReaderGivesIt) {
  const auto bytes = writeBmp({}, [](int x, int y) {
    return BmpPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x + y)};
  });
  std::string error;
  const SourceImage direct = parseSourceImage(bytes, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(load(writeBytes("plain.bmp", bytes)).pixels, direct.pixels);
  // The project's own picture too.
  std::ifstream in(sourceImagePath(), std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> own((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(load(sourceImagePath()).pixels, parseSourceImage(own, error).pixels);
}

TEST_F(FitTest, EveryFormatOfTheFramesSizeIsUsedPixelForPixel) {
  const SourceImage png = load(write("same.png", 640, 480, blocks));
  const SourceImage bmp32 = load(write("same32.bmp", 640, 480, blocks, Writer::bmp32));
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{639, 479}, std::pair{321, 17}, std::pair{100, 400}}) {
    const Rgba want = blocks(x, y);
    EXPECT_EQ(at(png, x, y), (Color{want.r, want.g, want.b})) << x << ", " << y;
    EXPECT_EQ(at(bmp32, x, y), (Color{want.r, want.g, want.b})) << x << ", " << y;
  }
  // JPEG is lossy: close, on a smooth picture.
  const SourceImage jpeg = load(write("smooth.jpg", 640, 480, [](int x, int y) {
    // Within the frame these reach at most 213 and 239, so nothing wraps and there is no sharp
    // edge for JPEG to smear. At (300, 200) both are 100, the value expected below.
    return Rgba{static_cast<std::uint8_t>(x / 3), static_cast<std::uint8_t>(y / 2), 128};
  }, Writer::jpeg));
  const Color c = at(jpeg, 300, 200);
  EXPECT_NEAR(c.red, 100, 3);
  EXPECT_NEAR(c.green, 100, 3);
  EXPECT_NEAR(c.blue, 128, 3);
}

TEST_F(FitTest, TwiceTheSizeInTwoByTwoBlocksEqualsItsOriginal) {
  // Each frame pixel covers one 2 x 2 block of a single colour, so averaging the block must give
  // that colour exactly, with no tolerance. Sampling that is half a pixel off would mix
  // neighbouring blocks.
  const SourceImage big = load(write("big.png", 1280, 960, [](int x, int y) { return blocks(x / 2, y / 2); }));
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const Rgba want = blocks(x, y);
      ASSERT_EQ(at(big, x, y), (Color{want.r, want.g, want.b})) << x << ", " << y;
    }
}

TEST_F(FitTest, PortraitsAndPanoramasAreCentredAndCut) {
  struct Case {
    int w, h;
  };
  // A red marker at the centre on blue; the marker is a tenth of the shorter side.
  for (const Case c : {Case{480, 1200}, Case{3000, 400}, Case{37, 1001}, Case{641, 480}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // For 480 x 1200 this is 24. For 37 x 1001 it is 37 / 20 = 1, the smallest marker here.
    const int half = std::max(1, std::min(c.w, c.h) / 20);
    const SourceImage image = load(write("marker.png", c.w, c.h, [&](int x, int y) {
      // Compares doubled distances between the pixel's centre and the picture's centre, which
      // keeps odd and even sizes symmetric in whole numbers. Width 480 with half 24 marks columns
      // 216 to 263; width 37 with half 1 marks 17 to 19.
      const bool marker = std::abs(2 * x + 1 - c.w) <= 2 * half && std::abs(2 * y + 1 - c.h) <= 2 * half;
      return marker ? Rgba{255, 0, 0} : Rgba{0, 0, 255};
    }));
    // The frame's centre is the corner shared by pixels (319, 239) and (320, 240), so both must
    // show the marker.
    EXPECT_EQ(at(image, 320, 240), (Color{255, 0, 0}));
    EXPECT_EQ(at(image, 319, 239), (Color{255, 0, 0}));
    // Blue all round the marker, the same on both sides: nothing off centre.
    for (const auto& [x, y] : {std::pair{5, 240}, std::pair{634, 240}, std::pair{320, 5}, std::pair{320, 474}})
      EXPECT_EQ(at(image, x, y), (Color{0, 0, 255})) << x << ", " << y;
  }
}

TEST_F(FitTest, OnePixelFillsTheFrame) {
  const SourceImage image = load(write("dot.png", 1, 1, [](int, int) { return Rgba{200, 100, 50}; }));
  // Samples every seventh pixel, including the top and left edges, where a lookup reaching past
  // the single source pixel would show another colour.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(at(image, x, y), (Color{200, 100, 50})) << x << ", " << y;
}

TEST_F(FitTest, TransparencyIsBlendedOverTheBackground) {
  struct Case {
    std::uint8_t alpha;
    Color want;  // (c * a + 25 * (255 - a)) / 255, rounded
  };
  // Alpha 128 tells rounding from truncation: red is (250 * 128 + 25 * 127) / 255 = 137.94, so
  // 138, and blue is 62.65, so 63. Truncating would give 137 and 62.
  const Case cases[] = {{255, {250, 0, 100}}, {0, {25, 25, 25}}, {128, {138, 12, 63}}};
  for (const Case& c : cases) {
    const SourceImage image =
        load(write("alpha.png", 64, 48, [&](int, int) { return Rgba{250, 0, 100, c.alpha}; }));
    EXPECT_EQ(at(image, 320, 240), c.want) << int(c.alpha);
  }
}

// Counts the decoder's calls: a refused header must not get that far.
int decodes = 0;
// Stands in for the real decoder in loadPicture and passes everything on, so results and messages
// stay the same while the calls are counted.
RgbaPicture countingDecoder(std::span<const std::uint8_t> bytes, PictureFormat format, std::string& error) {
  ++decodes;
  return decodeAnyPicture(bytes, format, error);
}

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

TEST_F(FitTest, BadPicturesAreNamedWithTheirProblem) {
  const auto png = bytesOf(write("ok.png", 300, 200, blocks));
  const auto jpeg = bytesOf(write("ok.jpg", 300, 200, blocks, Writer::jpeg));
  // Takes the bytes by value, as put does, so the good PNG and JPEG stay intact for the other
  // cases.
  auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(n);
    return b;
  };
  auto put = [](std::vector<std::uint8_t> b, std::size_t at, std::vector<std::uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // A PNG header claiming 100000 x 100000 (IHDR width and height, big-endian).
  const auto hugePng = put(png, 16, {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0});
  auto corruptPng = png;
  // The signature and IHDR take the first 33 bytes, so the header still reads as 300 x 200 and the
  // damage is left for the decoder to find. The last 20 bytes are spared, which keeps the closing
  // IEND chunk whole.
  for (std::size_t k = 60; k < corruptPng.size() - 20; k += 3) corruptPng[k] ^= 0x5a;
  // The JPEG's frame header: find SOF0 and claim 65535 x 65535.
  auto hugeJpeg = jpeg;
  // After the two marker bytes come a two-byte length and one byte of precision, so height and
  // width are the four bytes from k + 5. The bound k + 9 keeps them inside the file.
  for (std::size_t k = 2; k + 9 < hugeJpeg.size(); ++k)
    if (hugeJpeg[k] == 0xff && hugeJpeg[k + 1] == 0xc0) {
      hugeJpeg = put(hugeJpeg, k + 5, {0xff, 0xff, 0xff, 0xff});
      break;
    }
  // The screen's width and height follow the six-byte signature, and the file ends without a
  // frame, so the refusal must rest on the screen size alone.
  std::vector<std::uint8_t> hugeGif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, ';'};
  // A small screen, a stray byte that decoders skip, then a huge first frame
  // (outside the screen: SDL2_image mishandles such frames).
  std::vector<std::uint8_t> hugeGifFrame = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x01, ',', 0, 0, 0, 0,
                                            0x60, 0xea, 0x60, 0xea, 0, 2, 2, 'D', 1, 0, ';'};
  // A TGA header that decodes to no pixels at all: 0 x 40, 24 bits.
  const std::vector<std::uint8_t> emptyTga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 24, 0, 1, 2, 3};
  auto hugeBmp = writeBmp({}, [](int, int) { return BmpPixel{}; });
  // Offsets 18 and 22 hold the width and height in a BMP header. The pixel data keeps its old
  // size; only the claim grows.
  putLe(hugeBmp, 18, 60000, 4);
  putLe(hugeBmp, 22, 60000, 4);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* problem;
    bool decoded;  // whether the decoder may be reached
  };
  // Each problem is a fragment looked for in the message, not the whole of it. Cutting the PNG at
  // 33 bytes leaves exactly the signature and IHDR: a readable header with no pixel data, which
  // does get as far as the decoder.
  const Case cases[] = {
      {"empty.png", {}, "the file is empty", false},
      {"notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}, "not a picture", false},
      {"cut.png", cut(png, png.size() / 2), "the PNG is truncated or corrupt", true},
      {"corrupt.png", corruptPng, "the PNG is truncated or corrupt", true},
      {"header-only.png", cut(png, 33), "the PNG is truncated or corrupt", true},
      {"cut.jpg", cut(jpeg, jpeg.size() / 2), "the JPEG is truncated or corrupt", false},
      {"header-only.jpg", cut(jpeg, 20), "the JPEG is truncated or corrupt", false},
      {"huge.png", hugePng, "claims 100000 x 100000 pixels, more than the 256 MiB", false},
      // A JPEG is decoded at up to an eighth of its size, so its header alone
      // does not refuse it; libjpeg does.
      {"huge.jpg", hugeJpeg, "the JPEG is truncated or corrupt (Maximum supported image dimension", true},
      {"huge.gif", hugeGif, "claims 65535 x 65535 pixels", false},
      {"huge-frame.gif", hugeGifFrame, "the GIF is corrupt (its first frame lies outside its screen)", false},
      {"huge.bmp", hugeBmp, "claims 60000 x 60000 pixels", false},
      {"no-pixels.tga", emptyTga, "the TGA is truncated or corrupt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = writeBytes(c.name, c.bytes);
    // The counter is global, so it starts again for each case.
    decodes = 0;
    std::string error;
    const SourceImage image = loadPicture(path, countingDecoder, 640, 480, error);
    EXPECT_TRUE(image.pixels.empty());
    // Finding the prefix at position 0 means that the message starts with it, path included.
    EXPECT_EQ(error.rfind("cannot use picture " + path.string() + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Only early refusal is checked; a case marked true may reach the decoder but is not required
    // to.
    if (!c.decoded) {
      EXPECT_EQ(decodes, 0);
    }
  }
}

TEST_F(FitTest, SameSeedGivesTheSamePileAndColours) {
  const SourceImage image = load(write("pour.png", 900, 700, blocks));
  std::vector<std::vector<Particle>> runs;
  for (int k = 0; k < 2; ++k) {
    // Both runs start from the same picture and seed in one process, so state left over from the
    // first pour would show as a difference in the second.
    preparePour(image, 1767072000u, nullptr);
    for (int frame = 0; frame < sharpestFrame; ++frame) runTick();
    runs.push_back(snapshotPool());
  }
  EXPECT_EQ(firstDifference(runs[0], runs[1]), -1);
  int coloured = 0;
  // Adds 1 for each ball whose colour is not pure black, since the comparison binds before the +=.
  for (const Particle& p : runs[0]) coloured += p.red + p.green + p.blue > 0;
  EXPECT_GT(coloured, totalCount * 9 / 10);
  // The count is global and this fixture does not restore it, so it is put back to the full pool
  // for the tests that follow.
  activeCount = totalCount;
}

}  // namespace
