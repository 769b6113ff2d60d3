// The frame's pixel buffer and the pre-run played back: the buffer holds
// exactly what SDL's renderer draws, and a frame shown from the pre-run's
// record holds exactly what simulating it again would draw.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture.h"
#include "frame.h"
#include "frame_pixels.h"
#include "lookahead.h"
#include "particles.h"
#include "pool_helpers.h"
#include "prerun.h"
#include "random.h"

namespace {

class PlaybackTest : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { configureScale(1); }
};

// What drawFrame draws into a software renderer, as 0x00RRGGBB words.
std::vector<std::uint32_t> drawnBySdl() {
  FrameSurface target(windowWidth, windowHeight);
  EXPECT_TRUE(target.ok()) << SDL_GetError();
  drawFrame(target.renderer);
  SDL_RenderFlush(target.renderer);
  std::vector<std::uint32_t> words(static_cast<std::size_t>(windowWidth) * windowHeight);
  for (int y = 0; y < windowHeight; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(target.surface->pixels) +
                                                             y * target.surface->pitch);
    for (int x = 0; x < windowWidth; ++x) words[static_cast<std::size_t>(y) * windowWidth + x] = row[x] & 0xffffff;
  }
  return words;
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) n += a[k] != b[k];
  return n;
}

TEST(FramePixels, HoldExactlyWhatSdlDrawsAndWriteTheSameFile) {
  const auto saved = snapshotPool();
  colourfulPileWithEdgeBalls(pourAndSettle, seedRandom);
  FramePixels frame(windowWidth, windowHeight);
  fillFrame(frame);
  EXPECT_EQ(differing(frame.pixels, drawnBySdl()), 0u);

  // The same pixels, the same PNG bytes, whichever way they were drawn.
  const auto dir = std::filesystem::temp_directory_path();
  const auto fromBuffer = dir / ("pourtrait-buffer-" + std::to_string(getpid()) + ".png");
  const auto fromSdl = dir / ("pourtrait-sdl-" + std::to_string(getpid()) + ".png");
  std::string error;
  ASSERT_TRUE(saveFrame(frame, fromBuffer, error)) << error;
  FrameSurface surface(windowWidth, windowHeight);
  ASSERT_TRUE(saveFrame(surface, fromSdl, error)) << error;
  std::ifstream a(fromBuffer, std::ios::binary), b(fromSdl, std::ios::binary);
  EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(a), {}),
            std::vector<char>(std::istreambuf_iterator<char>(b), {}));
  std::filesystem::remove(fromBuffer);
  std::filesystem::remove(fromSdl);

  // For a canvas: the bytes R, G, B, 255 in memory.
  FramePixels canvas(windowWidth, windowHeight, PixelOrder::rgba);
  fillFrame(canvas);
  for (std::size_t k = 0; k < frame.pixels.size(); k += 997) {
    const auto bytes = std::bit_cast<std::array<std::uint8_t, 4>>(canvas.pixels[k]);
    EXPECT_EQ(bytes[0], (frame.pixels[k] >> 16) & 0xff);
    EXPECT_EQ(bytes[1], (frame.pixels[k] >> 8) & 0xff);
    EXPECT_EQ(bytes[2], frame.pixels[k] & 0xff);
    EXPECT_EQ(bytes[3], 255);
  }
  restorePool(saved);
  activeCount = totalCount;
}

TEST_P(PlaybackTest, PlayedBackFramesEqualSimulatedOnesAndThePourGoesOnFromTheRecord) {
  configureScale(GetParam());
  const std::uint32_t seed = 4242;
  // A picture of stripes, so that every ball has a colour of its own place.
  SourceImage stripes;
  stripes.width = windowWidth;
  stripes.height = windowHeight;
  stripes.rowPadding = rowPaddingFor(windowWidth);
  stripes.pixels.resize(static_cast<std::size_t>(3 * windowWidth + stripes.rowPadding) * windowHeight);
  for (std::size_t k = 0; k < stripes.pixels.size(); ++k) stripes.pixels[k] = static_cast<std::uint8_t>(k / 7);

  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  ASSERT_TRUE(preparePour(stripes, seed, nullptr, &control));
  ASSERT_TRUE(record.complete());
  const auto start = snapshotPool();

  // The plain way: every frame simulated, drawn at the frames checked.
  const std::vector<int> checked = {1, 61, 62, 150, 360, 459, 460};
  std::vector<std::vector<std::uint32_t>> simulated;
  FramePixels frame(windowWidth, windowHeight);
  std::vector<Particle> after461, after470;
  for (int f = 1; f <= 470; ++f) {
    runTick();
    if (std::find(checked.begin(), checked.end(), f) != checked.end()) {
      fillFrame(frame);
      simulated.push_back(frame.pixels);
    }
    if (f == 461) after461 = snapshotPool();
  }
  after470 = snapshotPool();

  // Played back from the record: the same pixels, and from frame 460 on the same pool.
  restorePool(start);
  activeCount = startCount;
  std::size_t shown = 0;
  for (int f = 1; f <= 470; ++f) {
    playTick(record, f);
    if (std::find(checked.begin(), checked.end(), f) != checked.end()) {
      SCOPED_TRACE("frame " + std::to_string(f));
      fillFrame(frame, record, preRunTickOf(f));
      EXPECT_EQ(differing(frame.pixels, simulated[shown++]), 0u);
    }
    if (f == 461) {
      EXPECT_EQ(firstDifference(snapshotPool(), after461), -1) << "frame 461";
    }
  }
  EXPECT_EQ(firstDifference(snapshotPool(), after470), -1) << "frame 470";
  EXPECT_EQ(activeCount, totalCount);
}

TEST_P(PlaybackTest, TheLookaheadThreadGivesTheFramesAfterTheSharpestAsSimulatingHereWould) {
  configureScale(GetParam());
  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  ASSERT_TRUE(preparePour(SourceImage{}, 777, nullptr, &control));
  const auto start = snapshotPool();
  FramePixels frame(windowWidth, windowHeight);
  std::vector<std::vector<std::uint32_t>> simulated;
  for (int f = 1; f <= sharpestFrame + 12; ++f) {
    runTick();
    if (f > sharpestFrame) {
      fillFrame(frame);
      simulated.push_back(frame.pixels);
    }
  }
  restorePool(start);
  activeCount = startCount;

  // Only four frames of room: the thread waits for the frames to be taken.
  Lookahead lookahead(4);
  for (int round = 0; round < 2; ++round) {  // and again from the start, as R does
    lookahead.start(record);
    for (std::size_t k = 0; k < simulated.size(); ++k) {
      const std::vector<std::int16_t> corners = lookahead.take();
      fillFrame(frame, record, corners.data(), static_cast<std::int32_t>(corners.size() / 2));
      EXPECT_EQ(differing(frame.pixels, simulated[k]), 0u) << "frame " << sharpestFrame + 1 + k;
    }
  }
  lookahead.stop();
  activeCount = totalCount;
}

// A picture whose every pixel differs from its neighbours, so that a ball
// coloured from the wrong place shows.
RgbaPicture gradient(std::int32_t width, std::int32_t height, int twist) {
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4), true};
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &picture.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      px[0] = static_cast<std::uint8_t>(x * 3 + twist);
      px[1] = static_cast<std::uint8_t>(y * 5);
      px[2] = static_cast<std::uint8_t>((x ^ y) + twist * 7);
      px[3] = 255;
    }
  return picture;
}

// A new framing of a recorded pour (the web page's new focus) colours every
// ball as a whole new pre-run with that framing would, and replays the pour.
TEST(Recolor, GivesWhatANewPreRunWithTheNewFramingGives) {
  const std::uint32_t seed = 9090;
  PourPicture first{gradient(500, 700, 0), {}, {}};
  PourPicture second{gradient(900, 400, 3), {FitMode::automatic, 0.3, 0.6, 1.25}, {}};

  PreRunRecord fresh;
  PreRunControl freshControl;
  freshControl.record = &fresh;
  ASSERT_TRUE(preparePour(second, seed, nullptr, &freshControl));
  const auto freshStart = snapshotPool();

  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  int ticks = 0;
  double lastShare = -1;
  bool rising = true;
  control.afterTickContext = &ticks;
  control.afterTick = [](const PreRunControl& c, void* context) {
    ++*static_cast<int*>(context);
    EXPECT_FALSE(c.framed.load());
  };
  ASSERT_TRUE(preparePour(first, seed, nullptr, &control));
  EXPECT_EQ(ticks, preRunTicks);
  EXPECT_EQ(preparedShare(control), 1.0);
  for (int t = 0; t <= preRunTicks; t += 20) {
    PreRunControl at;
    at.ticks = t;
    rising = rising && preparedShare(at) > lastShare;
    lastShare = preparedShare(at);
  }
  EXPECT_TRUE(rising);
  EXPECT_NEAR(lastShare, 0.98, 1e-12);

  recolorPour(second, record, seed);
  EXPECT_EQ(activeCount, startCount);
  EXPECT_EQ(firstDifference(snapshotPool(), freshStart), -1);
  ASSERT_EQ(record.finalState.size(), fresh.finalState.size());
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < record.finalState.size(); ++k) {
    const Particle &a = record.finalState[k], &b = fresh.finalState[k];
    wrong += a.red != b.red || a.green != b.green || a.blue != b.blue || a.x != b.x;
  }
  EXPECT_EQ(wrong, 0u);
  FramePixels a(windowWidth, windowHeight), b(windowWidth, windowHeight);
  fillFrame(a, record, preRunTickOf(sharpestFrame));
  fillFrame(b, fresh, preRunTickOf(sharpestFrame));
  EXPECT_EQ(differing(a.pixels, b.pixels), 0u);
  activeCount = totalCount;
}

INSTANTIATE_TEST_SUITE_P(K, PlaybackTest, ::testing::Values(1, 2));

}  // namespace
