// Pictures and recordings without a window: the program itself, run with
// --output, --record and --frames, and with no X server at all.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "capture.h"
#include "frame.h"
#include "frame_pixels.h"
#include "options.h"
#include "particles.h"
#include "prerun.h"
#include "process.h"
#include "test_folder.h"
#include "startup.h"

using namespace std::chrono_literals;

namespace {

const std::string program = POURTRAIT_EXE;
const std::string sourceDir = POURTRAIT_SOURCE_DIR;
constexpr auto runTimeout = 240s;  // sanitizer builds are several times slower
// No display anywhere; a window run asks for the offscreen driver itself.
const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}};
const std::map<std::string, std::string> offscreen = {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}};

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

// A PNG's pixels as 0xRRGGBB words, with its size; empty if it cannot be read.
FramePixels decoded(const std::filesystem::path& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return {};
  SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  FramePixels frame(rgb->w, rgb->h);
  for (int y = 0; y < rgb->h; ++y)
    for (int x = 0; x < rgb->w; ++x)
      frame.pixels[static_cast<std::size_t>(y) * rgb->w + x] =
          *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch + 4 * x) &
          0xffffffu;
  SDL_FreeSurface(rgb);
  return frame;
}

struct Outcome {
  std::optional<int> status;
  std::string output;  // stdout and stderr together
};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTestFolder("output");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Outcome run(std::vector<std::string> args, const std::map<std::string, std::string>& env = noDisplay) {
    args.insert(args.begin(), program);
    ChildProcess child(args, env, sourceDir, false, true);
    Outcome r;
    r.output = child.readAll(runTimeout);
    r.status = child.waitFor(10s);
    return r;
  }

  std::filesystem::path dir;
};

TEST_F(OutputTest, SameSeedGivesTheSameBytesAndAnotherSeedOtherBytes) {
  const auto a = dir / "a.png", b = dir / "b.png", c = dir / "c.png";
  for (const auto& [path, seed] : {std::pair{a, "1767072000"}, std::pair{b, "1767072000"}, std::pair{c, "99"}}) {
    const Outcome r = run({"--seed", seed, "--output", path.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("seed ") + seed + "\n"), std::string::npos) << r.output;
  }
  const auto bytes = bytesOf(a);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes, bytesOf(b));
  EXPECT_NE(bytes, bytesOf(c));
  // Nothing else is left beside them: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
}

TEST_F(OutputTest, APlantedLinkAtATemporaryNameIsNeverWrittenThrough) {
  const auto precious = dir / "precious.txt";
  std::ofstream(precious) << "keep me";
  const auto file = dir / "frame.png";
  // Where a temporary file used to be written, and where a guess would put one.
  for (const auto& name : {file.string() + ".part", (dir / ".frame.png-XXXXXX.png").string()})
    ASSERT_EQ(symlink(precious.c_str(), name.c_str()), 0);
  const Outcome r = run({"--seed", "3", "--frame", "1", "--output", file.string()});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_GT(bytesOf(file).size(), 100u);
  std::ifstream in(precious);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 4);
}

TEST_F(OutputTest, TheFileHoldsWhatDrawFrameDrawsOfTheSameState) {
  const auto file = dir / "frame.png";
  const Outcome r = run({"--seed", "424242", "--frame", "300", "--output", file.string()});
  ASSERT_EQ(r.status, 0) << r.output;

  // The same pour here, drawn into a software renderer.
  Options options;
  std::string error;
  const PourPicture picture = loadChosenPicture(options, error);
  ASSERT_EQ(error, "");
  preparePour(picture, 424242u, nullptr);
  for (int frame = 0; frame < 300; ++frame) runTick();
  FrameSurface here(windowWidth, windowHeight);
  ASSERT_TRUE(here.ok());
  drawFrame(here.renderer);
  SDL_RenderFlush(here.renderer);
  activeCount = totalCount;

  SDL_Surface* loaded = IMG_Load(file.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* got = SDL_ConvertSurfaceFormat(loaded, here.surface->format->format, 0);
  SDL_FreeSurface(loaded);
  ASSERT_EQ(got->w, windowWidth);
  ASSERT_EQ(got->h, windowHeight);
  int differ = 0;
  for (int y = 0; y < windowHeight; ++y)
    for (int x = 0; x < windowWidth; ++x) {
      const auto pixel = [&](SDL_Surface* s) {
        return *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch +
                                                       4 * x) & 0xffffffu;
      };
      differ += pixel(got) != pixel(here.surface);
    }
  SDL_FreeSurface(got);
  EXPECT_EQ(differ, 0) << "pixels that differ";
}

// The largest scales frame a photo on a pile that is still moving, with a
// wild ball or two far off the frame: the disc still shows the photo.
TEST_F(OutputTest, AFaceIsFramedAndPouredAtTheLargestScales) {
#ifdef POURTRAIT_SANITIZED
  const std::string scale = "3";  // scale 4 takes minutes under the sanitizers
#else
  const std::string scale = "4";
#endif
  const auto file = dir / "face.png";
  const Outcome r = run({"--seed", "7", "--scale", scale, "--output", file.string(), "tests/photos/astronaut.png"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find(regionTooSmallNote), std::string::npos) << r.output;
  SDL_Surface* loaded = IMG_Load(file.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* got = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
  SDL_FreeSurface(loaded);
  const int k = std::stoi(scale);
  ASSERT_EQ(got->w, 640 * k);
  // Within 0.8 of the container's radius, about the middle of the pile,
  // nearly every pixel shows the photo rather than the background.
  int inside = 0, background = 0;
  for (int y = 0; y < got->h; ++y)
    for (int x = 0; x < got->w; ++x) {
      if (std::hypot(x + 0.5 - 320.0 * k, y + 0.5 - 250.0 * k) >= 0.8 * 240 * k) continue;
      const std::uint8_t* px = static_cast<const std::uint8_t*>(got->pixels) + y * got->pitch + 3 * x;
      ++inside;
      background += px[0] == 25 && px[1] == 25 && px[2] == 25;
    }
  SDL_FreeSurface(got);
  EXPECT_LT(background, inside / 5) << background << " of " << inside << " pixels show the background";
}

// A signal at any moment of --output or --video: the file being written
// under its temporary name is removed, and the program ends by the signal
// itself (128 + its number), or it had finished and the file is whole. An
// interrupted file never appears under its final name.
TEST_F(OutputTest, EndingSignalsLeaveNothingBehindAndEndTheProgramByThemselves) {
  std::mt19937 random(std::random_device{}());
  struct Case {
    std::string file;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"v.mp4", {"--video"}}, {"v.webm", {"--video"}}, {"v.gif", {"--video"}}, {"o.png", {"--output"}}};
  for (const Case& c : cases)
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      // Over the pre-run (about half a second) and the writing.
      const int ms = std::uniform_int_distribution<int>(100, c.file == "o.png" ? 900 : 2500)(random);
      SCOPED_TRACE(c.file + " " + strsignal(sig) + " after " + std::to_string(ms) + " ms");
      std::vector<std::string> args{program, "--seed", "3"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.push_back((dir / c.file).string());
      ChildProcess child(args, noDisplay, sourceDir, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      child.signal(sig);
      const auto status = child.waitFor(60s);
      ASSERT_TRUE(status.has_value());
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
      if (*status == 0) {
        EXPECT_EQ(left, std::vector<std::string>{c.file});  // it had finished: the whole file, nothing else
      } else {
        EXPECT_EQ(*status, 128 + sig);
        EXPECT_EQ(left, std::vector<std::string>{});
      }
      std::filesystem::remove(dir / c.file);
    }
}

// Signals inherited as ignored (nohup, a shell's background job) stay
// ignored: the run goes on through them and writes its file whole.
TEST_F(OutputTest, SignalsInheritedAsIgnoredStayIgnored) {
  for (const std::string file : {"v.mp4", "o.png"}) {
    SCOPED_TRACE(file);
    // The shell's empty trap is inherited across exec as SIG_IGN.
    const std::string command = "trap '' HUP INT TERM; exec '" + program + "' --seed 3 " +
                                (file == "o.png" ? "--output " : "--frames 90 --video ") + (dir / file).string();
    ChildProcess child({"sh", "-c", command}, noDisplay, sourceDir, true);
    std::this_thread::sleep_for(300ms);
    for (const int sig : {SIGHUP, SIGINT, SIGTERM}) child.signal(sig);
    const auto status = child.waitFor(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{file});
    std::filesystem::remove(dir / file);
  }
}

// A full disk is said as what it is, whichever write finds it.
TEST_F(OutputTest, AFullDiskIsSaidAsSuchAndLeavesNothing) {
  const auto disk = dir / "tiny-disk";
  std::filesystem::create_directories(disk);
  for (const char* size : {"4k", "64k"}) {
    if (runCommand({"mount", "-t", "tmpfs", "-o", std::string("size=") + size, "tmpfs", disk.string()}).second != 0)
      GTEST_SKIP() << "a small tmpfs cannot be mounted here (this needs root)";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--video", (disk / "v.mp4").string()},
                                                 {"--video", (disk / "v.webm").string()},
                                                 {"--video", (disk / "v.gif").string()},
                                                 {"--frame", "300", "--output", (disk / "o.png").string()}}) {
      SCOPED_TRACE(std::string(size) + " " + args.back());
      std::vector<std::string> all{"--seed", "2", "--frames", "200"};
      if (args.front() == "--frame") all = {"--seed", "2"};
      all.insert(all.end(), args.begin(), args.end());
      const Outcome r = run(all);
      if (std::string(size) == "64k" && args.back().ends_with(".png")) {
        EXPECT_EQ(r.status, 0) << r.output;  // a frame fits there
        std::filesystem::remove(disk / "o.png");
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
      EXPECT_TRUE(std::filesystem::is_empty(disk)) << r.output;
    }
    runCommand({"umount", disk.string()});
  }
}

// Many pictures from one pre-run: each file is, byte for byte, what a run
// with that picture alone writes; a picture that cannot be used is said and
// skipped, and the status says so.
// The server decodes and searches the pictures ahead, several at once, and
// they finish in any order: the files are still each what a run with that
// picture alone writes, and are written in the order given.
TEST_F(OutputTest, ABatchWritesWhatSingleRunsWriteAndSkipsABadPicture) {
  const std::string astronaut = sourceDir + "/tests/photos/astronaut.png";
  const auto small = dir / "wide.png";
  {
    SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, 300, 100, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 300; ++x)
        static_cast<Uint32*>(wide->pixels)[y * wide->pitch / 4 + x] = SDL_MapRGBA(wide->format, x, y * 2, 90, 255);
    ASSERT_EQ(IMG_SavePNG(wide, small.c_str()), 0);
    SDL_FreeSurface(wide);
  }
  const auto bad = dir / "bad.jpg";
  std::ofstream(bad) << "not a picture";
  const std::vector<std::string> good{astronaut, sourceDir + "/tests/photos/grace_hopper.jpg", small.string(),
                                      sourceDir + "/tests/photos/camera.png"};
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--frame", "300", "--fit", "contain"}}) {
    SCOPED_TRACE(extra.empty() ? "defaults" : "--frame 300 --fit contain");
    const auto out = dir / "batch";
    std::vector<std::string> args{"--seed", "8", "--output", out.string() + "/", good[0], bad.string()};
    args.insert(args.end(), good.begin() + 1, good.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome batch = run(args);
    EXPECT_EQ(batch.status, 1) << batch.output;
    EXPECT_NE(batch.output.find("1 of 5: "), std::string::npos) << batch.output;
    EXPECT_NE(batch.output.find("cannot use picture " + bad.string()), std::string::npos) << batch.output;
    EXPECT_FALSE(std::filesystem::exists(out / "bad.png"));
    // One pre-run: its progress lines once.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = batch.output.find("98%\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u);
    // The single runs side by side.
    std::vector<std::unique_ptr<ChildProcess>> alone;
    for (std::size_t k = 0; k < good.size(); ++k) {
      std::vector<std::string> argv{
          program, "--seed", "8", "--output", (dir / ("single" + std::to_string(k) + ".png")).string(), good[k]};
      argv.insert(argv.end(), extra.begin(), extra.end());
      alone.push_back(std::make_unique<ChildProcess>(argv, noDisplay, sourceDir, false, true));
    }
    std::size_t wroteAt = 0;
    for (std::size_t k = 0; k < good.size(); ++k) {
      const std::string said = alone[k]->readAll(runTimeout);
      ASSERT_EQ(alone[k]->waitFor(10s), 0) << said;
      const auto name = std::filesystem::path(good[k]).filename().replace_extension(".png");
      EXPECT_EQ(bytesOf(dir / ("single" + std::to_string(k) + ".png")), bytesOf(out / name)) << name;
      const std::size_t wrote = batch.output.find("wrote " + (out / name).string());
      EXPECT_NE(wrote, std::string::npos) << name;
      EXPECT_GT(wrote, wroteAt) << name << " in the order given";
      wroteAt = wrote;
      std::filesystem::remove(dir / ("single" + std::to_string(k) + ".png"));
    }
    std::filesystem::remove_all(out);
  }
  // Videos too, one a picture, in the format asked for.
  const Outcome videos = run({"--seed", "8", "--frames", "3", "--video-format", "gif", "--video",
                              (dir / "clips").string() + "/", astronaut, small.string()});
  EXPECT_EQ(videos.status, 0) << videos.output;
  EXPECT_TRUE(std::filesystem::exists(dir / "clips" / "astronaut.gif"));
  EXPECT_TRUE(std::filesystem::exists(dir / "clips" / "wide.gif"));
}

TEST_F(OutputTest, PicturesThatWouldShareAnOutputNameAreRefusedBeforeThePreRun) {
  std::filesystem::create_directories(dir / "other");
  const Outcome r = run({"--output", (dir / "out").string() + "/", "cat.jpg", (dir / "other" / "cat.png").string()});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("cat.jpg and " + (dir / "other" / "cat.png").string() + " would both be written as"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find('%'), std::string::npos) << "no pre-run: " << r.output;
  // Several pictures need a folder.
  const Outcome file = run({"--output", (dir / "one.png").string(), "a.png", "b.png"});
  EXPECT_EQ(file.status, 2) << file.output;
  EXPECT_NE(file.output.find("several pictures need a folder"), std::string::npos) << file.output;
}

// No output may replace a picture it is made from, in any mode, a link to
// the picture included: refused with both named, before the pre-run, and
// the picture is left as it was.
TEST_F(OutputTest, AnOutputThatWouldReplaceItsPictureIsRefusedBeforeThePreRun) {
  const auto photos = dir / "photos";
  std::filesystem::create_directories(photos);
  const auto png = photos / "astronaut.png", gif = photos / "clip.gif";
  std::filesystem::copy_file(sourceDir + "/tests/photos/astronaut.png", png);
  {
    std::ofstream(gif, std::ios::binary) << "GIF89a";  // never read: refused before
  }
  std::filesystem::create_symlink(png, dir / "link.png");
  const auto before = bytesOf(png);
  struct Case {
    std::vector<std::string> args;
    std::string output, picture;
  };
  const Case cases[] = {
      {{"--output", photos.string() + "/", png.string()}, png.string(), png.string()},
      {{"--output", photos.string(), png.string()}, png.string(), png.string()},  // an existing folder
      {{"--output", png.string(), png.string()}, png.string(), png.string()},
      {{"--output", (dir / "link.png").string(), png.string()}, (dir / "link.png").string(), png.string()},
      {{"--video", photos.string() + "/", "--video-format", "gif", gif.string()}, gif.string(), gif.string()},
      {{"--video", gif.string(), gif.string()}, gif.string(), gif.string()},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--seed", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("the output " + c.output + " would replace the picture " + c.picture),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find('%'), std::string::npos) << "no pre-run: " << r.output;
    EXPECT_EQ(bytesOf(png), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
  }
}

TEST_F(OutputTest, RecordingWritesEveryFrameAndFramesEndsTheRunWithStatusZero) {
  const Outcome r = run({"--seed", "5", "--frames", "20", "--record", (dir / "rec").string()}, offscreen);
  EXPECT_EQ(r.status, 0) << r.output;
  // At its end it says what it wrote, and where.
  EXPECT_NE(r.output.find("\nwrote 20 frames into " + (dir / "rec").string() + "\n"), std::string::npos) << r.output;
  for (int k = 1; k <= 20; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", k);
    EXPECT_TRUE(std::filesystem::exists(dir / "rec" / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "rec" / "frame-000021.png"));
  // 20 frames: one report, at frame 15.
  EXPECT_NE(r.output.find("FPS: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\n NUM:-450\n"), std::string::npos) << r.output;
}

TEST_F(OutputTest, AFileThatCannotGrowStopsTheRecordingButNotTheRun) {
  // Each file may hold at most 8 KiB: the first frames (background only) fit,
  // later ones do not, as when a disk fills. SIGXFSZ is ignored, so the write
  // fails with an error instead of ending the process.
  const std::string command = "trap '' XFSZ; ulimit -f 8; exec " + program +
                              " --seed 5 --frames 200 --record " + (dir / "rec").string();
  ChildProcess child({"sh", "-c", command}, offscreen, sourceDir, false, true);
  const std::string out = child.readAll(runTimeout);
  EXPECT_EQ(child.waitFor(10s), 1) << out;  // the run goes on, but the recording failed
  EXPECT_NE(out.find("recording stopped"), std::string::npos) << out;
  EXPECT_NE(out.find(" NUM:1350"), std::string::npos) << "the run went on to frame 195:\n" << out;
  // What was written is whole: no partial files, and every frame a PNG that loads.
  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "rec")) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    SDL_Surface* s = IMG_Load(entry.path().c_str());
    EXPECT_NE(s, nullptr) << entry.path() << ": " << IMG_GetError();
    SDL_FreeSurface(s);
    ++frames;
  }
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 200);
  // The count said at the end is of the frames kept, not of the frames shown.
  EXPECT_NE(out.find("wrote " + std::to_string(frames) + " frames into " + (dir / "rec").string() + "\n"),
            std::string::npos)
      << out;
}

TEST_F(OutputTest, UnwritablePlacesAreRefusedBeforeThePreRun) {
  std::ofstream(dir / "a-file") << "x";
  std::filesystem::create_directories(dir / "folder.png");
  struct Case {
    std::vector<std::string> args;
    const char* problem;
  };
  const Case cases[] = {
      {{"--output", (dir / "missing" / "x.png").string()}, "there is no folder"},
      {{"--output", (dir / "folder.png").string()}, "it is a folder"},
      {{"--output", (dir / "a-file" / "x.png").string()}, "there is no folder"},
      {{"--record", (dir / "a-file").string()}, "it is not a folder"},
      {{"--record", (dir / "missing" / "deeper").string()}, "cannot record into"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args, offscreen);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.problem), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;  // no progress: no pre-run
  }
}

TEST_F(OutputTest, WithAnyArgumentAStartUpFailureEndsBeforeThePreRun) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--seed", "1"}, "error initializing SDL: "},                        // no display
      {{(dir / "missing.png").string()}, "cannot read picture "},           // no picture
      {{"--scale", "3", "/dev/zero"}, "it is a device"},                    // no file at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('%'), std::string::npos) << "no pre-run: " << r.output;
  }
}

TEST_F(OutputTest, AFolderWithAnOlderRecordingIsRefused) {
  const auto rec = dir / "rec";
  std::filesystem::create_directories(rec);
  std::ofstream(rec / "notes.txt") << "other files are fine";
  ASSERT_EQ(run({"--seed", "5", "--frames", "2", "--record", rec.string()}, offscreen).status, 0);
  const Outcome again = run({"--seed", "6", "--frames", "2", "--record", rec.string()}, offscreen);
  EXPECT_EQ(again.status, 1) << again.output;
  EXPECT_NE(again.output.find("already holds a recording"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find('%'), std::string::npos) << "no pre-run: " << again.output;
}

TEST_F(OutputTest, AFullDiskStopsTheRecordingKeepsItsFramesAndEndsWithStatusOne) {
  const auto disk = dir / "small-disk";
  std::filesystem::create_directories(disk);
  if (runCommand({"mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", disk.string()}).second != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (this needs root)";
  const Outcome r = run({"--seed", "5", "--frames", "120", "--record", disk.string()}, offscreen);
  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(disk)) {
    EXPECT_EQ(entry.path().filename().string().rfind("frame-", 0), 0u) << "no partial files: " << entry.path();
    SDL_Surface* frame = IMG_Load(entry.path().c_str());
    EXPECT_NE(frame, nullptr) << entry.path();
    SDL_FreeSurface(frame);
    ++frames;
  }
  runCommand({"umount", disk.string()});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("recording stopped"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 120);
}

// The name part a photo gives S's frames and the program's videos.
TEST(OutputNames, PhotoNamesAreKeptToSafeCharactersAndSixtyOfThem) {
  const std::string sixty(60, 'a');
  struct Case {
    std::optional<std::filesystem::path> picture;
    std::string part;
  };
  const Case cases[] = {
      {std::nullopt, ""},                                       // the default picture
      {std::filesystem::path(""), ""},                          // empty
      {"photos/", ""},                                          // no file name at all
      {"astronaut.png", "astronaut"},
      {"/home/me/photos/Me_2024-01.JPG", "Me_2024-01"},          // folders go, '_' and '-' stay
      {"my holiday photo.jpg", "my-holiday-photo"},              // spaces
      {"Zo\u00eb caf\u00e9.png", "Zo--caf-"},                   // a UTF-8 character is one '-'
      {"\u65e5\u672c\U0001f600.webp", "---"},                  // two, three and four bytes
      {"back\\slash:colon*.png", "back-slash-colon-"},           // a backslash is no folder
      {"my.holiday.photo.jpg", "my.holiday.photo"},              // dots; only the extension goes
      {".hidden.png", ".hidden"},
      {"archive.tar.gz", "archive.tar"},
      {"tab\tand\nnewline.png", "tab-and-newline"},             // control characters
      {std::string(61, 'a') + ".png", sixty},                    // 61: cut to 60
      {std::string(200, 'b') + ".png", std::string(60, 'b')},
      {sixty + ".png", sixty},                                   // 60: kept whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture ? c.picture->string() : std::string("no picture"));
    EXPECT_EQ(photoPart(c.picture), c.part);
    std::string named("pourtrait-");
    if (!c.part.empty()) named.append(c.part).append("-");
    EXPECT_EQ(outputName(c.picture, 42, 499, ".png"), std::string(named).append("42-499.png"));
    EXPECT_EQ(outputName(c.picture, 4294967295u, std::nullopt, ".mp4"), std::string(named).append("4294967295.mp4"));
  }
  // Seventy two-byte characters: sixty '-', never half a character.
  std::string accents;
  for (int k = 0; k < 70; ++k) accents += "\u00e9";
  EXPECT_EQ(photoPart(std::filesystem::path(accents + ".png")), std::string(60, '-'));
}

TEST(OutputNames, NotesWriteTheHomeFolderAsATilde) {
  const char* before = std::getenv("HOME");
  const std::string kept = before != nullptr ? before : "";
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(shownFolder("/home/me"), "~");
  EXPECT_EQ(shownFolder("/home/me/Pictures"), "~/Pictures");
  EXPECT_EQ(shownFolder("/home/meg/Pictures"), "/home/meg/Pictures");  // another's home
  EXPECT_EQ(shownFolder("/tmp/a\nb"), "/tmp/a\\nb");                   // as names are shown
  setenv("HOME", "/", 1);
  EXPECT_EQ(shownFolder("/tmp"), "/tmp");
  if (before != nullptr)
    setenv("HOME", kept.c_str(), 1);
  else
    unsetenv("HOME");
}

// The line that reframing prints pours what the window shows: with
// --square, S saves the square, so --output must write it too.
TEST(OutputNames, TheReframingLineKeepsTheSquare) {
  Options options;
  EXPECT_EQ(reproducingOptions(options, 42, FramingOptions{}, sharpestFrame, std::nullopt), "--seed 42");
  options.square = true;
  EXPECT_EQ(reproducingOptions(options, 42, FramingOptions{}, 300, std::filesystem::path("a b.png")),
            "--seed 42 --frame 300 --square 'a b.png'");
}

class NewFileTest : public ::testing::TestWithParam<NoReplace> {
 protected:
  void SetUp() override { dir = makeTestFolder("newfile"); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path dir;
};

// A name already taken, by a file or by a link to nowhere, is never
// written over or through: the file takes the next free one.
TEST_P(NewFileTest, TakesTheNextFreeNameAndReplacesNothing) {
  const auto wanted = dir / "pourtrait-42-499.png";
  std::ofstream(wanted) << "first";
  std::ofstream(dir / "pourtrait-42-499-2.png") << "second";
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "pourtrait-42-499-3.png").c_str()), 0);
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  std::filesystem::path written;
  std::string error;
  ASSERT_TRUE(writeNewFile(wanted, bytes, written, error, GetParam())) << error;
  EXPECT_EQ(written, dir / "pourtrait-42-499-4.png");
  EXPECT_EQ(bytesOf(written), bytes);
  ASSERT_TRUE(writeNewFile(wanted, {9}, written, error, GetParam())) << error;
  EXPECT_EQ(written, dir / "pourtrait-42-499-5.png");
  EXPECT_EQ(bytesOf(wanted), std::vector<std::uint8_t>({'f', 'i', 'r', 's', 't'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"pourtrait-42-499-2.png", "pourtrait-42-499-3.png",
                                                 "pourtrait-42-499-4.png", "pourtrait-42-499-5.png",
                                                 "pourtrait-42-499.png"}));
  // A free name is taken as it is.
  ASSERT_TRUE(writeNewFile(dir / "other.png", bytes, written, error, GetParam())) << error;
  EXPECT_EQ(written, dir / "other.png");
}

// Writers that save under one name at the same moment (two windows, say)
// each get a name of their own, and every file is whole.
TEST_P(NewFileTest, WritersAtTheSameMomentEachGetANameOfTheirOwn) {
  constexpr int writers = 12;
  const auto wanted = dir / "pourtrait-7-460.png";
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < writers; ++k) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }  // until the gate opens: all start together
      const std::vector<std::uint8_t> bytes(20000 + k, static_cast<std::uint8_t>(k));
      std::filesystem::path written;
      std::string error;
      _exit(writeNewFile(wanted, bytes, written, error, GetParam()) ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), static_cast<std::size_t>(writers)) << "no temporary files, no file lost";
  std::vector<bool> seen(writers, false);
  for (const std::string& name : names) {
    const auto bytes = bytesOf(dir / name);
    ASSERT_GE(bytes.size(), 20000u) << name;
    const std::size_t k = bytes.size() - 20000;
    ASSERT_LT(k, static_cast<std::size_t>(writers)) << name;
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == k; })) << name;
    EXPECT_FALSE(seen[k]) << name;
    seen[k] = true;
  }
  for (int n = 2; n <= writers; ++n)
    EXPECT_TRUE(std::filesystem::exists(dir / ("pourtrait-7-460-" + std::to_string(n) + ".png"))) << n;
}

INSTANTIATE_TEST_SUITE_P(EachWay, NewFileTest,
                         ::testing::Values(NoReplace::rename, NoReplace::link, NoReplace::claim),
                         [](const auto& info) {
                           return std::string(info.param == NoReplace::rename ? "RenameNoReplace"
                                              : info.param == NoReplace::link ? "HardLink"
                                                                              : "ExclusiveClaim");
                         });

// --square: the square around the container, pixel for pixel the middle of
// the whole frame, at any scale.
TEST_F(OutputTest, ASquareIsTheMiddleOfTheWholeFrame) {
  for (const int k : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(k));
    const auto whole = dir / "whole.png", square = dir / "square.png";
    for (const auto& [file, extra] : {std::pair{whole, std::vector<std::string>{}},
                                      std::pair{square, std::vector<std::string>{"--square"}}}) {
      std::vector<std::string> args{"--seed", "11", "--scale", std::to_string(k), "--output", file.string(),
                                    "tests/photos/astronaut.png"};
      args.insert(args.end(), extra.begin(), extra.end());
      const Outcome r = run(args);
      ASSERT_EQ(r.status, 0) << r.output;
    }
    const FramePixels frame = decoded(whole), got = decoded(square);
    ASSERT_EQ(frame.width, 640 * k);
    ASSERT_EQ(frame.height, 480 * k);
    ASSERT_EQ(got.width, 480 * k);
    ASSERT_EQ(got.height, 480 * k);
    const FramePixels crop = squareOf(frame);
    ASSERT_EQ(crop.width, 480 * k);
    EXPECT_TRUE(got.pixels == crop.pixels) << "the square is not the middle of the frame";
    // The middle, not another part of the same size: column 0 of the square is column 80 K of the frame.
    for (int y = 0; y < frame.height; y += 7)
      ASSERT_EQ(got.pixels[static_cast<std::size_t>(y) * got.width],
                frame.pixels[static_cast<std::size_t>(y) * frame.width + 80 * k]) << y;
    // The columns left out show the background alone: nothing of the pour is lost.
    std::size_t poured = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        if (x < 80 * k || x >= 560 * k) poured += frame.pixels[static_cast<std::size_t>(y) * frame.width + x] != 0x191919;
    EXPECT_EQ(poured, 0u);
  }
}

// --record --square writes each frame's square, the same pixels as the
// middle of the whole frame that a recording without it writes.
TEST_F(OutputTest, ARecordingOfSquaresIsTheMiddleOfTheWholeFrames) {
  for (const char* name : {"whole", "square"}) {
    std::vector<std::string> args{"--seed", "5", "--frames", "90", "--record", (dir / name).string()};
    if (std::string(name) == "square") args.push_back("--square");
    const Outcome r = run(args, offscreen);
    ASSERT_EQ(r.status, 0) << r.output;
  }
  for (const char* frame : {"frame-000001.png", "frame-000090.png"}) {
    SCOPED_TRACE(frame);
    const FramePixels whole = decoded(dir / "whole" / frame), square = decoded(dir / "square" / frame);
    ASSERT_EQ(whole.width, 640);
    ASSERT_EQ(square.width, 480);
    ASSERT_EQ(square.height, 480);
    EXPECT_TRUE(square.pixels == squareOf(whole).pixels);
  }
}

}  // namespace
