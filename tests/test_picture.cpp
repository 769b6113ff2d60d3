// The picture forms: the pre-run's colouring, the exact replay, and how well
// frame 460, drawn by the program's own drawFrame, shows the source picture.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bmp_write.h"
#include "decode.h"
#include "frame.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"
#include "source_image.h"

namespace {

constexpr int replayFrame = 460;  // the frame at which every ball is back on its pixel

SourceImage loadOrFail(const std::filesystem::path& path) {
  std::string error;
  SourceImage image = loadPicture(path, decodeAnyPicture, windowWidth, windowHeight, error);
  EXPECT_EQ(error, "");
  return image;
}

SourceImage fromBytes(const std::vector<std::uint8_t>& bytes) {
  std::string error;
  SourceImage image = parseSourceImage(bytes, error);
  EXPECT_EQ(error, "");
  return image;
}

// The program's start-up up to the frame loop: reset, pre-run with colouring,
// replay reset and the start count. Returns the progress output.
std::string startUp(const SourceImage& image, std::uint32_t seed) {
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  std::FILE* progress = std::tmpfile();
  settleAndColor(image, seed, progress);
  std::rewind(progress);
  std::string text;
  for (int c; (c = std::fgetc(progress)) != EOF;) text += static_cast<char>(c);
  std::fclose(progress);
  activeCount = startCount;
  return text;
}

void runFramesTo(int& frame, int target) {
  for (; frame < target; ++frame) runTick();
}

// Renders the current pool with drawFrame into an offscreen software renderer.
class Offscreen {
 public:
  Offscreen()
      : surface_(SDL_CreateRGBSurfaceWithFormat(0, windowWidth, windowHeight, 32, SDL_PIXELFORMAT_ARGB8888),
                 SDL_FreeSurface),
        renderer_(surface_ ? SDL_CreateSoftwareRenderer(surface_.get()) : nullptr, SDL_DestroyRenderer) {}

  bool ok() const { return renderer_ != nullptr; }

  // PSNR in dB between the drawn frame and the picture, over the pixels of
  // the container disc.
  double psnrOverDisc(const SourceImage& image) {
    drawFrame(renderer_.get());
    SDL_RenderFlush(renderer_.get());
    double squares = 0;
    long samples = 0;
    for (int y = 0; y < windowHeight; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(surface_->pixels) +
                                                               y * surface_->pitch);
      for (int x = 0; x < windowWidth; ++x) {
        const float cx = x + 0.5f - 320, cy = y + 0.5f - 240;
        if (cx * cx + cy * cy >= 240.0f * 240.0f) continue;
        const Color want = colorAt(image, x + 0.5f, y + 0.5f);
        const std::uint32_t got = row[x];
        const double dr = double((got >> 16) & 0xff) - want.red, dg = double((got >> 8) & 0xff) - want.green,
                     db = double(got & 0xff) - want.blue;
        squares += dr * dr + dg * dg + db * db;
        samples += 3;
      }
    }
    return 10 * std::log10(255.0 * 255.0 / (squares / samples));
  }

 private:
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface_;
  std::unique_ptr<SDL_Renderer, void (*)(SDL_Renderer*)> renderer_;
};

class PictureTest : public ::testing::Test {
 protected:
  void TearDown() override { activeCount = totalCount; }
};

TEST_F(PictureTest, ReplayMeetsThePreRunBitForBit) {
  const SourceImage image = loadOrFail(sourceImagePath());
  const std::uint32_t seed = 1767071234u;

  // What the pre-run leaves, on its own.
  activeCount = totalCount;
  seedRandom(seed);
  resetParticles();
  const auto firstReset = snapshotPool();
  pourAndSettle(nullptr);
  const auto settled = snapshotPool();

  const std::string progress = startUp(image, seed);
  EXPECT_EQ(progress, "12%\n24%\n37%\n49%\n61%\n74%\n86%\n98%\n");

  // Back in the spawn state, now coloured where each ball came to rest.
  for (int i = 0; i < particleCapacity; ++i) {
    Particle uncoloured = particles[i];
    uncoloured.red = uncoloured.green = uncoloured.blue = 0;
    ASSERT_TRUE(sameBits(uncoloured, firstReset[i])) << "ball " << i;
    ASSERT_EQ((Color{particles[i].red, particles[i].green, particles[i].blue}),
              colorAt(image, settled[i].x, settled[i].y))
        << "ball " << i;
  }

  // The visible schedule from -600 reaches the same state at frame 460, and
  // not a frame earlier.
  int frame = 0;
  runFramesTo(frame, replayFrame - 1);
  EXPECT_NE(firstDifference(settled, snapshotPool()), -1);
  runFramesTo(frame, replayFrame);
  EXPECT_EQ(activeCount, totalCount);
  for (int i = 0; i < particleCapacity; ++i) {
    ASSERT_EQ(floatBits(particles[i].x), floatBits(settled[i].x)) << "ball " << i;
    ASSERT_EQ(floatBits(particles[i].y), floatBits(settled[i].y)) << "ball " << i;
    ASSERT_EQ(floatBits(particles[i].prevX), floatBits(settled[i].prevX)) << "ball " << i;
    ASSERT_EQ(floatBits(particles[i].prevY), floatBits(settled[i].prevY)) << "ball " << i;
  }
}

// Frame 460 shows the picture far better than the same pile coloured by a
// pre-run that did not match it (another seed): the failure a broken replay
// would give. The gaps between the squares show the dark background, so even a
// perfect replay stays well below the PSNR of a copy. Measured with these
// seeds: the sunset 16.9 dB at frame 460, 10.1 dB at frame 760 and 9.0 dB for
// the mismatched replay; the quadrants 13.4, 6.8 and 6.1 dB. The bounds sit
// about 3 dB under the replay and well above the mismatch.
void expectPictureForms(const SourceImage& image, std::uint32_t seed, double bound) {
  Offscreen screen;
  ASSERT_TRUE(screen.ok()) << SDL_GetError();

  startUp(image, seed);
  int frame = 0;
  runFramesTo(frame, replayFrame);
  const double atReplay = screen.psnrOverDisc(image);
  runFramesTo(frame, 760);
  const double later = screen.psnrOverDisc(image);

  // Colours from one seed's pre-run, pile from another's.
  startUp(image, seed);
  std::vector<Color> colours;
  for (const Particle& p : allParticles()) colours.push_back({p.red, p.green, p.blue});
  startUp(image, seed + 1);
  for (int i = 0; i < particleCapacity; ++i) {
    particles[i].red = colours[i].red;
    particles[i].green = colours[i].green;
    particles[i].blue = colours[i].blue;
  }
  frame = 0;
  runFramesTo(frame, replayFrame);
  const double mismatched = screen.psnrOverDisc(image);

  std::printf("PSNR over the disc: frame 460 %.2f dB, frame 760 %.2f dB, mismatched replay %.2f dB\n", atReplay, later,
              mismatched);
  EXPECT_GT(atReplay, bound);
  EXPECT_GT(atReplay, mismatched + 6.0);
  EXPECT_GT(atReplay, later);
}

TEST_F(PictureTest, FrameFourSixtyShowsTheSourcePicture) {
  expectPictureForms(loadOrFail(sourceImagePath()), 1767072000u, 14.0);
}

TEST_F(PictureTest, FrameFourSixtyShowsAPictureMadeHere) {
  // Four bold quadrants and a white ring.
  const auto bytes = writeBmp({}, [](int x, int y) {
    const float r = std::hypot(x - 320.0f, y - 240.0f);
    if (r > 110 && r < 150) return BmpPixel{255, 255, 255};
    if (x < 320) return y < 240 ? BmpPixel{220, 30, 30} : BmpPixel{30, 60, 220};
    return y < 240 ? BmpPixel{30, 180, 40} : BmpPixel{240, 200, 20};
  });
  expectPictureForms(fromBytes(bytes), 1767073000u, 10.5);
}

}  // namespace
