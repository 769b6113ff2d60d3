// --video end to end: the real program writes the file, and libav reads it
// back here: its frame count and rate, and its sharpest frame against the
// PNG that --output writes of the same pour.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "process.h"
#include "test_folder.h"

using namespace std::chrono_literals;

namespace {

const std::string program = POURTRAIT_EXE;

struct Video {
  int frames = 0;
  double rate = 0;
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> rgb;  // the frames asked for, as RGB rows
};

// Reads a video whole; keeps the RGB of frames whose index (from 1) is in `keep`.
Video readVideo(const std::string& path, const std::vector<int>& keep) {
  Video video;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return video;
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVStream* stream = format->streams[index];
  video.rate = av_q2d(stream->avg_frame_rate);
  video.width = stream->codecpar->width;
  video.height = stream->codecpar->height;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, stream->codecpar);
  avcodec_open2(codec, decoder, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      ++video.frames;
      if (std::find(keep.begin(), keep.end(), video.frames) == keep.end()) continue;
      SwsContext* toRgb = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                         nullptr);
      std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(frame->width) * frame->height);
      std::uint8_t* out[1] = {rgb.data()};
      const int stride[1] = {3 * frame->width};
      sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, out, stride);
      sws_freeContext(toRgb);
      video.rgb.push_back(std::move(rgb));
    }
  };
  while (av_read_frame(format, packet) == 0) {
    if (packet->stream_index == index) avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
    drain();
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return video;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squares = 0;
  for (std::size_t k = 0; k < a.size(); ++k) squares += (a[k] - b[k]) * (a[k] - b[k]);
  return 10 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(a.size()) + 1e-12));
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTestFolder("video");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::pair<std::optional<int>, std::string> run(std::vector<std::string> args) {
    args.insert(args.begin(), program);
    ChildProcess child(args, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, dir.string(), false, true);
    std::string out = child.readAll(600s);
    return {child.waitFor(10s), out};
  }

  // The only entries of the folder are these.
  void expectOnly(const std::vector<std::string>& names) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
  }

  std::filesystem::path dir;
};

TEST_F(VideoTest, AnMp4HoldsThePourAt30FramesASecondAndItsSharpestFrameIsOutputs) {
  const auto [status, out] = run({"--seed", "1767072000", "--video", "pour.mp4"});
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("writing "), std::string::npos) << out;  // progress while it encodes
  const auto [pngStatus, pngOut] = run({"--seed", "1767072000", "--output", "sharpest.png"});
  ASSERT_EQ(pngStatus, 0) << pngOut;
  expectOnly({"pour.mp4", "sharpest.png"});

  const Video video = readVideo((dir / "pour.mp4").string(), {459, 460, 461});
  EXPECT_EQ(video.frames, 460 + 90);  // the pour, then three seconds of its sharpest frame
  EXPECT_DOUBLE_EQ(video.rate, 30.0);
  ASSERT_EQ(video.rgb.size(), 3u);
  SDL_Surface* loaded = IMG_Load((dir / "sharpest.png").c_str());
  ASSERT_NE(loaded, nullptr);
  SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  std::vector<std::uint8_t> sharpest(3 * 640 * 480);
  for (int y = 0; y < 480; ++y)
    std::copy_n(static_cast<const std::uint8_t*>(png->pixels) + y * png->pitch, 3 * 640, sharpest.begin() + 3 * 640 * y);
  SDL_FreeSurface(png);
  const double at459 = psnr(video.rgb[0], sharpest), at460 = psnr(video.rgb[1], sharpest);
  EXPECT_GT(at460, 25.0);
  EXPECT_GT(at460, at459);
  // After 460 the default video holds the sharpest frame, so 461 shows it again.
  EXPECT_NEAR(psnr(video.rgb[2], sharpest), at460, 1.5);
}

// The top-level boxes of an MP4, in file order.
std::vector<std::string> mp4Boxes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> boxes;
  for (std::uint8_t head[8]; in.read(reinterpret_cast<char*>(head), 8);) {
    const std::uint64_t size = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size < 8) break;
    in.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
  }
  return boxes;
}

// A browser plays an MP4 before it has all of it only if its index comes
// first; and a video is at most 1080 lines high unless asked (a GIF 600), as
// sharing sites take no more.
TEST_F(VideoTest, AnMp4StartsWithItsIndexAndIsAtMost1080LinesUnlessAsked) {
  const auto [status, out] = run({"--seed", "4", "--frames", "12", "--video", "small.mp4"});
  ASSERT_EQ(status, 0) << out;
  const auto boxes = mp4Boxes(dir / "small.mp4");
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
  const Video small = readVideo((dir / "small.mp4").string(), {});
  EXPECT_EQ(small.frames, 12);
  EXPECT_EQ(small.width, 640);
#ifndef POURTRAIT_SANITIZED
  // Scale 3 is 1920 x 1440; its video 1440 x 1080, or as wide as asked.
  // Its square is 1440 x 1440: 1080 x 1080.
  for (const auto& [args, width, height] :
       {std::tuple{std::vector<std::string>{}, 1440, 1080}, {std::vector<std::string>{"--video-width", "1920"}, 1920, 1440},
        {std::vector<std::string>{"--square"}, 1080, 1080}}) {
    std::vector<std::string> all{"--seed", "4", "--scale", "3", "--frames", "2", "--video", "large.mp4"};
    all.insert(all.end(), args.begin(), args.end());
    const auto [largeStatus, largeOut] = run(all);
    ASSERT_EQ(largeStatus, 0) << largeOut;
    const Video large = readVideo((dir / "large.mp4").string(), {});
    EXPECT_EQ(large.width, width);
    EXPECT_EQ(large.height, height);
  }
  // A GIF, which compresses far less, is at most 800 wide, and above 640 wide
  // keeps every second frame.
  const auto [gifStatus, gifOut] = run({"--seed", "4", "--scale", "2", "--frames", "6", "--video", "large.gif"});
  ASSERT_EQ(gifStatus, 0) << gifOut;
  const Video gif = readVideo((dir / "large.gif").string(), {});
  EXPECT_EQ(gif.width, 800);
  EXPECT_EQ(gif.frames, 3);
  EXPECT_NEAR(gif.rate, 15.0, 2.0);  // a GIF counts its delays in hundredths of a second
  // Its square, at most 600 x 600, has more pixels than 640 x 480: every second frame too.
  const auto [squareStatus, squareOut] =
      run({"--seed", "4", "--scale", "2", "--frames", "6", "--square", "--video", "square.gif"});
  ASSERT_EQ(squareStatus, 0) << squareOut;
  const Video square = readVideo((dir / "square.gif").string(), {});
  EXPECT_EQ(square.width, 600);
  EXPECT_EQ(square.height, 600);
  EXPECT_EQ(square.frames, 3);
#endif
}

// --square: each frame of the video is the square around the container, the
// middle 480 columns of the frame that --output writes; at scale 1 at its
// own size, 480 x 480, in every format, or with the side asked for.
TEST_F(VideoTest, ASquareVideoShowsTheMiddleOfTheFrame) {
  const auto [pngStatus, pngOut] = run({"--seed", "9", "--frame", "150", "--output", "frame.png"});
  ASSERT_EQ(pngStatus, 0) << pngOut;
  SDL_Surface* loaded = IMG_Load((dir / "frame.png").c_str());
  ASSERT_NE(loaded, nullptr);
  SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  // The middle of the frame, and, of the same size, its left part, for a measure of what a wrong crop gives.
  std::vector<std::uint8_t> middle(3 * 480 * 480), left(3 * 480 * 480);
  for (int y = 0; y < 480; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(png->pixels) + y * png->pitch;
    std::copy_n(row + 3 * 80, 3 * 480, middle.begin() + 3 * 480 * y);
    std::copy_n(row, 3 * 480, left.begin() + 3 * 480 * y);
  }
  SDL_FreeSurface(png);
  for (const char* file : {"square.mp4", "square.webm", "square.gif"}) {
    SCOPED_TRACE(file);
    const auto [status, out] = run({"--seed", "9", "--frames", "150", "--square", "--video", file});
    ASSERT_EQ(status, 0) << out;
    const Video video = readVideo((dir / file).string(), {150});
    EXPECT_EQ(video.width, 480);
    EXPECT_EQ(video.height, 480);
    EXPECT_EQ(video.frames, 150);
    ASSERT_EQ(video.rgb.size(), 1u);
    const double right = psnr(video.rgb[0], middle), wrong = psnr(video.rgb[0], left);
    EXPECT_GT(right, 25.0);
    EXPECT_GT(right, wrong + 5.0) << right << " dB against the middle, " << wrong << " against the left";
  }
  const auto [status, out] = run({"--seed", "9", "--frames", "2", "--square", "--video-width", "320", "--video", "w.mp4"});
  ASSERT_EQ(status, 0) << out;
  const Video narrow = readVideo((dir / "w.mp4").string(), {});
  EXPECT_EQ(narrow.width, 320);
  EXPECT_EQ(narrow.height, 320);
}

TEST_F(VideoTest, WebmAndGifHoldFramesOneToN) {
  auto [status, out] = run({"--seed", "3", "--frames", "480", "--video", "pour.webm"});
  ASSERT_EQ(status, 0) << out;
  const Video webm = readVideo((dir / "pour.webm").string(), {});
  EXPECT_EQ(webm.frames, 480);  // with --frames the pour goes on after 460
  EXPECT_DOUBLE_EQ(webm.rate, 30.0);

  std::tie(status, out) = run({"--seed", "3", "--frames", "20", "--video-width", "160", "--video", "pour.gif"});
  ASSERT_EQ(status, 0) << out;
  int error = 0;
  GifFileType* gif = DGifOpenFileName((dir / "pour.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->ImageCount, 20);
  EXPECT_EQ(gif->SWidth, 160);
  EXPECT_EQ(gif->SHeight, 120);
  DGifCloseFile(gif, &error);
  expectOnly({"pour.gif", "pour.webm"});
}

TEST_F(VideoTest, ARefusedNameIsAUsageErrorAndAnUnwritableOneFailsBeforeThePreRun) {
  for (const char* name : {"pour.avi", "pour", "pour.mp4.txt"}) {
    const auto [status, out] = run({"--video", name});
    EXPECT_EQ(status, 2) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
  const auto [status, out] = run({"--video", (dir / "no-such-folder" / "pour.mp4").string()});
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("there is no folder"), std::string::npos) << out;
  EXPECT_EQ(out.find('%'), std::string::npos) << "no pre-run: " << out;
  expectOnly({});
}

}  // namespace
