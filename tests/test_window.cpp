// The real program, end to end: in a real X window under a private Xvfb, with
// its standard output read through a pipe as it happens.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <regex>
#include <map>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <ostream>
#include <vector>
#include <string>
#include <thread>

#include "process.h"

using namespace std::chrono_literals;

namespace {

const std::string program = POURTRAIT_EXE;
const std::string sourceDir = POURTRAIT_SOURCE_DIR;
// Generous: sanitizer builds run the silent pre-run several times slower.
constexpr auto startupTimeout = 240s;

// A 300 x 500 PNG all in one red.
bool writeRedPng(const std::filesystem::path& path) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 300, 500, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 200, 40, 40, 255));
  const bool written = IMG_SavePNG(s, path.c_str()) == 0;
  SDL_FreeSurface(s);
  return written;
}

// The screen's pixels as 0xRRGGBB, row by row, read from the XWD file that
// Xvfb keeps in `dir`; empty if it cannot be read.
std::vector<std::uint32_t> pixelsOfScreen(const std::filesystem::path& dir, int& width, int& height) {
  std::ifstream in(dir / "Xvfb_screen0", std::ios::binary);
  const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 100) return {};
  const auto field = [&](int k) {  // the header's CARD32 fields, big-endian
    const std::size_t at = 4 * static_cast<std::size_t>(k);
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  width = static_cast<int>(field(4));
  height = static_cast<int>(field(5));
  const std::uint32_t bitsPerPixel = field(11), stride = field(12), colours = field(19);
  const std::size_t start = field(0) + 12 * static_cast<std::size_t>(colours);
  if (bitsPerPixel != 32 || b.size() < start + stride * static_cast<std::size_t>(height)) return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = b.data() + start + y * static_cast<std::size_t>(stride) + 4 * x;
      pixels[static_cast<std::size_t>(y) * width + x] = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
  return pixels;
}

// Where window `id` is on the screen: its top-left corner and its size.
bool geometryOf(const std::string& display, const std::string& id, int& left, int& top, int& width, int& height) {
  const std::string g = runCommand({"xdotool", "getwindowgeometry", id}, {{"DISPLAY", display}}).first;
  const auto position = g.find("Position: "), size = g.find("Geometry: ");
  return position != std::string::npos && size != std::string::npos &&
         std::sscanf(g.c_str() + position, "Position: %d,%d", &left, &top) == 2 &&
         std::sscanf(g.c_str() + size, "Geometry: %dx%d", &width, &height) == 2;
}

// The window whose title ends in "seed <seed>" (a pattern), or "" if there is none.
std::string windowTitledWithSeed(const std::string& display, const std::string& seed) {
  // (xdotool's patterns do not match the dashes, so the title's end is looked for.)
  const auto [ids, found] = runCommand({"xdotool", "search", "--name", "seed " + seed + "$"}, {{"DISPLAY", display}});
  EXPECT_EQ(found, 0) << "no window titled ... seed " << seed;
  return found == 0 ? ids.substr(0, ids.find('\n')) : "";
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The screen's memory is kept in a file there (XWD format), for reading what is shown.
    screenDir = std::filesystem::temp_directory_path() / ("pourtrait-screen-" + std::to_string(getpid()));
    std::filesystem::create_directories(screenDir);
    xvfb = new ChildProcess({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-fbdir", screenDir.string(),
                             "-nolisten", "tcp"},
                            {}, "", true);
    if (const auto line = xvfb->readLine(20s)) display = ":" + *line;
  }
  static void TearDownTestSuite() {
    xvfb->signal(SIGTERM);
    xvfb->waitFor(5s);
    delete xvfb;
    std::filesystem::remove_all(screenDir);
  }
  void SetUp() override { ASSERT_FALSE(display.empty()) << "Xvfb did not start"; }

  std::map<std::string, std::string> xEnv() const { return {{"DISPLAY", display}, {"SDL_VIDEODRIVER", ""}}; }

  static std::vector<std::uint32_t> screenPixels(int& width, int& height) {
    return pixelsOfScreen(screenDir, width, height);
  }
  bool windowGeometry(const std::string& id, int& left, int& top, int& width, int& height) const {
    return geometryOf(display, id, left, top, width, height);
  }
  std::string windowWithSeed(const std::string& seed) const { return windowTitledWithSeed(display, seed); }

  // A saved frame with 0xRRGGBB pixels, or null.
  static SDL_Surface* loadRgb(const std::filesystem::path& path) {
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (loaded == nullptr) return nullptr;
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    SDL_FreeSurface(loaded);
    return rgb;
  }

  static inline ChildProcess* xvfb = nullptr;
  static inline std::string display;
  static inline std::filesystem::path screenDir;
};

TEST_F(WindowTest, PreRunsThenReportsInItsWindowAndEndsOnSigterm) {
  ChildProcess app({program}, xEnv(), sourceDir);
  ASSERT_TRUE(app.started());

  for (const char* want : {"12%", "24%", "37%", "49%", "61%", "74%", "86%", "98%"}) {
    const auto line = app.readLine(startupTimeout);
    ASSERT_TRUE(line) << "no progress line " << want;
    EXPECT_EQ(*line, want);
  }
  // The first report comes at frame 15, 45 frames before the first ball.
  const std::regex fps("FPS: [0-9]+");
  auto line = app.readLine(20s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, fps)) << *line;
  line = app.readLine(5s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, " NUM:-450");
  line = app.readLine(5s);
  ASSERT_TRUE(line);
  EXPECT_TRUE(std::regex_match(*line, fps)) << *line;
  EXPECT_EQ(app.readLine(5s).value_or(""), " NUM:-300");

  // The window exists with its title, in the form a photo's title has, and its size.
  const std::string id = windowWithSeed("[0-9]+");
  ASSERT_FALSE(id.empty());
  const std::string name = runCommand({"xdotool", "getwindowname", id}, {{"DISPLAY", display}}).first;
  EXPECT_TRUE(std::regex_match(name, std::regex("pourtrait \u2014 seed [0-9]+\n"))) << name;
  const std::string geometry = runCommand({"xdotool", "getwindowgeometry", id}, {{"DISPLAY", display}}).first;
  EXPECT_NE(geometry.find("Geometry: 640x480"), std::string::npos) << geometry;

  app.signal(SIGTERM);
  EXPECT_EQ(app.waitFor(10s), 0);
}

TEST_F(WindowTest, UnusableVideoDriverIsReportedWithSdlsTextAndExitsOne) {
  ChildProcess app({program}, {{"SDL_VIDEODRIVER", "no-such-driver"}, {"DISPLAY", display}}, sourceDir);
  const std::string out = app.readAll(startupTimeout);
  EXPECT_EQ(app.waitFor(10s), 1) << out;
  for (const char* message : {"error initializing SDL: ", "Window creation error! : ", "Renderer creation error! : "}) {
    const std::regex line(std::string("(^|\n)") + message + "[^\n]+\n");
    EXPECT_TRUE(std::regex_search(out, line)) << message << " missing from:\n" << out;
  }
  // The frame loop never ran.
  EXPECT_EQ(out.find("FPS:"), std::string::npos) << out;
}

TEST_F(WindowTest, MissingDefaultPictureSaysWhereItLookedAndExitsOne) {
  // A copy of the program with no picture beside it, started from an empty folder.
  const auto dir = std::filesystem::temp_directory_path() / ("pourtrait-no-picture-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::copy_file(program, dir / "bin" / "pourtrait");
  ChildProcess app({(dir / "bin" / "pourtrait").string()}, xEnv(), dir.string(), false, true);
  const std::string out = app.readAll(startupTimeout);
  EXPECT_EQ(app.waitFor(10s), 1) << out;
  const std::string want = "cannot read picture resources/source.bmp: no such file; also looked for " +
                           (dir / "bin" / "resources" / "source.bmp").string() + " and " +
                           (dir / "share" / "pourtrait" / "source.bmp").string() + "\n";
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(out.find("FPS:"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

TEST_F(WindowTest, PoursAPngGivenOnTheCommandLine) {
  const auto dir = std::filesystem::temp_directory_path() / ("pourtrait-png-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto picture = dir / "stripes.png";
  ASSERT_TRUE(writeRedPng(picture));

  ChildProcess app({program, "--seed", "7", picture.string()}, xEnv(), dir.string());
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(app.readLine(startupTimeout)) << "progress line " << k;
  EXPECT_TRUE(std::regex_match(app.readLine(20s).value_or(""), std::regex("FPS: [0-9]+")));
  EXPECT_EQ(app.readLine(5s).value_or(""), " NUM:-450");
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitFor(10s), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(WindowTest, SpacePausesSSavesTheFrameAndEscapeQuits) {
  const auto dir = std::filesystem::temp_directory_path() / ("pourtrait-keys-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ChildProcess app({program, "--seed", "77", "--square"}, xEnv(), dir.string());
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(app.readLine(startupTimeout)) << "progress line " << k;
  ASSERT_TRUE(app.readLine(20s));  // the first report
  ASSERT_TRUE(app.readLine(5s));

  const std::map<std::string, std::string> x = {{"DISPLAY", display}};
  const std::string id = windowWithSeed("77");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(runCommand({"xdotool", "getwindowname", id}, x).first, "pourtrait \u2014 seed 77\n");
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", id}, x).second, 0);
  auto press = [&](const char* key) { EXPECT_EQ(runCommand({"xdotool", "key", key}, x).second, 0) << key; };

  // Paused, the reports go on with a count that no longer moves.
  press("space");
  std::string last, count;
  for (int report = 0; report < 20 && count.empty(); ++report) {
    app.readLine(5s);  // FPS
    const std::string num = app.readLine(5s).value_or("");
    if (num == last) count = num;
    last = num;
  }
  ASSERT_FALSE(count.empty()) << "the count kept moving: " << last;
  ASSERT_EQ(count.rfind(" NUM:", 0), 0u) << count;

  // S saves the frame on screen, named by seed and pour frame (the count is
  // -600 + 10 * frame), never over a file already there: the next free name.
  // With --square, the square around the container.
  const int frame = (std::stoi(count.substr(5)) + 600) / 10;
  const std::string name = "pourtrait-77-" + std::to_string(frame);
  std::ofstream(dir / (name + ".png")) << "kept";
  const auto saved = dir / (name + "-2.png"), again = dir / (name + "-3.png");
  for (const auto& file : {saved, again}) {
    press("s");
    for (int wait = 0; wait < 100 && !std::filesystem::exists(file); ++wait) usleep(100000);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
  }
  std::ifstream kept(dir / (name + ".png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  SDL_Surface* picture = IMG_Load(saved.c_str());
  ASSERT_NE(picture, nullptr) << IMG_GetError();
  EXPECT_EQ(picture->w, 480);
  EXPECT_EQ(picture->h, 480);
  SDL_FreeSurface(picture);
  std::ifstream a(saved, std::ios::binary), b(again, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}))
      << "the same paused frame twice";

  press("Escape");
  EXPECT_EQ(app.waitFor(10s), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(WindowTest, ItsTitleNamesThePictureAndItsNotesStayOutOfSavedFrames) {
  const auto dir = std::filesystem::temp_directory_path() / ("pourtrait-note-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto picture = dir / "red.png";
  ASSERT_TRUE(writeRedPng(picture));

  ChildProcess app({program, "--seed", "7", "--hold", picture.string()}, xEnv(), dir.string());
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(app.readLine(startupTimeout)) << "progress line " << k;
  const std::map<std::string, std::string> x = {{"DISPLAY", display}};
  // (xdotool's patterns do not match the dashes, so the name is compared whole.)
  const auto [ids, found] = runCommand({"xdotool", "search", "--name", "red.png"}, x);
  ASSERT_EQ(found, 0) << ids;
  const std::string id = ids.substr(0, ids.find('\n'));
  EXPECT_EQ(runCommand({"xdotool", "getwindowname", id}, x).first, "pourtrait — red.png — seed 7\n");
  // Held at the sharpest frame by the report of frame 465.
  for (int report = 0; report < 31; ++report) {
    ASSERT_TRUE(app.readLine(20s));
    ASSERT_TRUE(app.readLine(5s));
  }
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", id}, x).second, 0);
  ASSERT_EQ(runCommand({"xdotool", "key", "s"}, x).second, 0);
  const auto saved = dir / "pourtrait-red-7-460.png";  // named by the picture too
  for (int wait = 0; wait < 100 && !std::filesystem::exists(saved); ++wait) usleep(100000);
  ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
  usleep(300000);  // a few frames with the note "saved ..." over them

  // The window's place on the screen, and what it shows there.
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(windowGeometry(id, left, top, width, height));
  int screenW = 0, screenH = 0;
  const std::vector<std::uint32_t> screen = screenPixels(screenW, screenH);
  ASSERT_FALSE(screen.empty());
  SDL_Surface* file = loadRgb(saved);
  ASSERT_NE(file, nullptr) << IMG_GetError();
  int differ = 0, differAboveNote = 0;
  for (int y = 0; y < 480; ++y)
    for (int x0 = 0; x0 < 640; ++x0) {
      const std::uint32_t shown = screen[static_cast<std::size_t>(top + y) * screenW + left + x0];
      const std::uint32_t kept = *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(file->pixels) +
                                                                         y * file->pitch + 4 * x0) & 0xffffff;
      if (shown != kept) {
        ++differ;
        if (y < 480 - 480 / 12 - 30) ++differAboveNote;
      }
    }
  SDL_FreeSurface(file);
  // The note is on the screen, near the bottom, and only there: the file has the frame alone.
  EXPECT_GT(differ, 300);
  EXPECT_EQ(differAboveNote, 0);

  app.signal(SIGTERM);
  EXPECT_EQ(app.waitFor(10s), 0);
  std::filesystem::remove_all(dir);
}

TEST_F(WindowTest, AboveScaleOneThePourPlaysBackScaledDownHoldsGoesOnAndPoursAgain) {
  const auto dir = std::filesystem::temp_directory_path() / ("pourtrait-playback-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ChildProcess app({program, "--seed", "5", "--scale", "2", "--hold"}, xEnv(), dir.string());
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(app.readLine(startupTimeout)) << "progress line " << k;
  const auto report = [&] {
    app.readLine(20s);  // FPS
    return app.readLine(5s).value_or("");
  };
  for (int k = 1; k <= 31; ++k) {
    const std::string num = report();
    // Frame 15 k shows the schedule's count, 12 000 from frame 360 on.
    EXPECT_EQ(num, " NUM:" + std::to_string(std::min(-2400 + 40 * 15 * k, 12000))) << "report " << k;
  }
  const std::map<std::string, std::string> x = {{"DISPLAY", display}};
  const std::string id = windowWithSeed("5");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(runCommand({"xdotool", "getwindowname", id}, x).first, "pourtrait \u2014 seed 5\n");
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", id}, x).second, 0);

  // The 1280 x 960 frame is shown whole, scaled down to the 1024 x 768 screen:
  // every pixel shown is one of the saved frame's near where it maps to.
  ASSERT_EQ(runCommand({"xdotool", "key", "s"}, x).second, 0);
  const auto saved = dir / "pourtrait-5-460.png";
  for (int wait = 0; wait < 100 && !std::filesystem::exists(saved); ++wait) usleep(100000);
  ASSERT_TRUE(std::filesystem::exists(saved)) << saved;
  usleep(2500000);  // until the note "saved ..." has faded
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(windowGeometry(id, left, top, width, height));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  int screenW = 0, screenH = 0;
  const std::vector<std::uint32_t> screen = screenPixels(screenW, screenH);
  ASSERT_FALSE(screen.empty());
  SDL_Surface* file = loadRgb(saved);
  ASSERT_NE(file, nullptr) << IMG_GetError();
  std::filesystem::remove_all(dir);
  ASSERT_EQ(file->w, 1280);
  const auto kept = [&](int fx, int fy) {
    fx = std::clamp(fx, 0, file->w - 1);
    fy = std::clamp(fy, 0, file->h - 1);
    return *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(file->pixels) + fy * file->pitch +
                                                   4 * fx) & 0xffffff;
  };
  int strays = 0, background = 0;
  for (int y = 0; y < height && top + y < screenH; ++y)
    for (int x0 = 0; x0 < width && left + x0 < screenW; ++x0) {
      const std::uint32_t shown = screen[static_cast<std::size_t>(top + y) * screenW + left + x0];
      const int fx = x0 * 1280 / width, fy = y * 960 / height;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) near = kept(fx + dx, fy + dy) == shown;
      strays += !near;
      background += shown == 0x191919;
    }
  SDL_FreeSurface(file);
  EXPECT_EQ(strays, 0);
  EXPECT_LT(background, width * height * 3 / 4);  // the pour is there, not an empty window

  // Held at 460; Space goes on past it (frames from the lookahead thread), R pours again.
  ASSERT_EQ(runCommand({"xdotool", "key", "space"}, x).second, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(report(), " NUM:12000");
  ASSERT_EQ(runCommand({"xdotool", "key", "r"}, x).second, 0);
  bool pouredAgain = false;
  for (int k = 0; k < 10 && !pouredAgain; ++k) pouredAgain = report().rfind(" NUM:-", 0) == 0;
  EXPECT_TRUE(pouredAgain);
  ASSERT_EQ(runCommand({"xdotool", "key", "Escape"}, x).second, 0);
  EXPECT_EQ(app.waitFor(10s), 0);
}

TEST_F(WindowTest, EscapeDuringThePreRunEndsAtOnce) {
  // At scale 3 the pre-run takes seconds; the window is there meanwhile, showing
  // its progress and answering keys.
  ChildProcess app({program, "--scale", "3"}, xEnv(), sourceDir);
  ASSERT_EQ(app.readLine(startupTimeout).value_or(""), "12%");
  const std::map<std::string, std::string> x = {{"DISPLAY", display}};
  const std::string id = windowWithSeed("[0-9]+");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", id}, x).second, 0);
  ASSERT_EQ(runCommand({"xdotool", "key", "Escape"}, x).second, 0);
  EXPECT_EQ(app.waitFor(5s), 0);
  EXPECT_EQ(app.readAll(1s).find("FPS:"), std::string::npos);
}

// F and F11 under a bare X server, with no window manager to carry out the
// request: the window covers the display and shows the whole frame scaled to
// fit it (letterboxed where the shapes differ), and F again brings it back.
struct Screen {
  int width, height, scale;
};
void PrintTo(const Screen& s, std::ostream* out) { *out << s.width << "x" << s.height << " at scale " << s.scale; }

class WindowFullScreen : public ::testing::TestWithParam<Screen> {
 protected:
  void SetUp() override {
    const Screen s = GetParam();
    dir = std::filesystem::temp_directory_path() /
          ("pourtrait-full-" + std::to_string(getpid()) + "-" + std::to_string(s.width) + "x" +
           std::to_string(s.height) + "-" + std::to_string(s.scale));
    std::filesystem::create_directories(dir);
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + "x24";
    xvfb = std::make_unique<ChildProcess>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", size,
                                                                   "-fbdir", dir.string(), "-nolisten", "tcp"},
                                          std::map<std::string, std::string>{}, "", true);
    if (const auto line = xvfb->readLine(20s)) display = ":" + *line;
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  }
  void TearDown() override {
    xvfb->signal(SIGTERM);
    xvfb->waitFor(5s);
    std::filesystem::remove_all(dir);
  }

  // How many pixels of the window at `at` are not what the frame `file`
  // scaled to fit it shows there: the frame where the renderer's letterbox
  // puts it, within a pixel of where each maps to, and the background
  // around it. `background` counts the background pixels in the frame's part.
  int strays(const std::vector<std::uint32_t>& screen, int screenW, const SDL_Rect& at, SDL_Surface* file,
             int& background) const {
    const double fit = std::min(static_cast<double>(at.w) / file->w, static_cast<double>(at.h) / file->h);
    const int shownW = static_cast<int>(std::floor(file->w * fit)), shownH = static_cast<int>(std::floor(file->h * fit));
    const int left = (at.w - shownW) / 2, top = (at.h - shownH) / 2;
    const auto kept = [&](int fx, int fy) {
      fx = std::clamp(fx, 0, file->w - 1);
      fy = std::clamp(fy, 0, file->h - 1);
      return *reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(file->pixels) +
                                                     fy * file->pitch + 4 * fx) & 0xffffff;
    };
    int wrong = 0;
    background = 0;
    for (int y = 0; y < at.h; ++y)
      for (int x = 0; x < at.w; ++x) {
        const std::uint32_t shown = screen[static_cast<std::size_t>(at.y + y) * screenW + at.x + x];
        const int sx = x - left, sy = y - top;
        if (sx < 0 || sy < 0 || sx >= shownW || sy >= shownH) {
          wrong += shown != 0x191919;  // the bars beside or above and below the frame
          continue;
        }
        const int fx = static_cast<int>(sx / fit), fy = static_cast<int>(sy / fit);
        bool near = false;
        for (int dy = -1; dy <= 1 && !near; ++dy)
          for (int dx = -1; dx <= 1 && !near; ++dx) near = kept(fx + dx, fy + dy) == shown;
        wrong += !near;
        background += shown == 0x191919;
      }
    return wrong;
  }

  std::filesystem::path dir;
  std::unique_ptr<ChildProcess> xvfb;
  std::string display;
};

TEST_P(WindowFullScreen, FillsTheDisplayWithTheWholeFrameAndComesBack) {
  const Screen s = GetParam();
  const std::string scale = std::to_string(s.scale), seed = "9";
  const int frameW = 640 * s.scale, frameH = 480 * s.scale, perFrame = 10 * s.scale * s.scale;
  ChildProcess app({program, "--seed", seed, "--scale", scale}, {{"DISPLAY", display}, {"SDL_VIDEODRIVER", ""}},
                   sourceDir);
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(app.readLine(startupTimeout)) << "progress line " << k;
  const auto count = [&] {
    app.readLine(20s);  // FPS
    const std::string num = app.readLine(5s).value_or("");
    return num.rfind(" NUM:", 0) == 0 ? std::stoi(num.substr(5)) : -1000000;
  };
  // Paused once balls are in, so that the frame shown can be written again with --output.
  while (count() < 30 * perFrame) {
  }
  const std::string id = windowTitledWithSeed(display, seed);
  ASSERT_FALSE(id.empty());
  const std::map<std::string, std::string> x = {{"DISPLAY", display}};
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", id}, x).second, 0);
  const auto press = [&](const char* key) { ASSERT_EQ(runCommand({"xdotool", "key", key}, x).second, 0) << key; };
  press("space");
  int last = count(), now = count();
  for (int k = 0; k < 20 && now != last; ++k) last = std::exchange(now, count());
  ASSERT_EQ(now, last) << "the pour did not pause";
  const auto paused = std::chrono::steady_clock::now();
  const int frame = (now + 60 * perFrame) / perFrame;
  const auto out = dir / "frame.png";
  ChildProcess writer({program, "--seed", seed, "--scale", scale, "--frame", std::to_string(frame), "--output",
                       out.string()},
                      {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, sourceDir, true);
  writer.readAll(startupTimeout);
  ASSERT_EQ(writer.waitFor(10s), 0);
  SDL_Surface* loaded = IMG_Load(out.c_str());
  ASSERT_NE(loaded, nullptr) << IMG_GetError();
  SDL_Surface* file = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  ASSERT_EQ(file->w, frameW);
  ASSERT_EQ(file->h, frameH);
  int fileForeground = 0;
  for (int y = 0; y < file->h; ++y)
    for (int x0 = 0; x0 < file->w; ++x0)
      fileForeground += (*reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(file->pixels) +
                                                                y * file->pitch + 4 * x0) & 0xffffff) != 0x191919;
  ASSERT_GT(fileForeground, 0);
  std::this_thread::sleep_until(paused + 2300ms);  // until the note "paused" has faded

  SDL_Rect windowed{};
  ASSERT_TRUE(geometryOf(display, id, windowed.x, windowed.y, windowed.w, windowed.h));
  // Twice over: on and off again, and again.
  for (int round = 0; round < 2 && !HasFailure(); ++round) {
    for (const bool full : {true, false}) {
      press(round == 0 ? "f" : "F11");
      const SDL_Rect want = full ? SDL_Rect{0, 0, s.width, s.height} : windowed;
      // The X server may take the new size and the new place as two steps,
      // in either order: wait for both, then read the place the frames are drawn at.
      SDL_Rect at{};
      for (int wait = 0; wait < 40; ++wait) {
        ASSERT_TRUE(geometryOf(display, id, at.x, at.y, at.w, at.h));
        if (at.x == want.x && at.y == want.y && at.w == want.w && at.h == want.h) break;
        usleep(100000);
      }
      usleep(500000);  // a few frames drawn at the new size
      ASSERT_TRUE(geometryOf(display, id, at.x, at.y, at.w, at.h));
      EXPECT_EQ(std::vector<int>({at.x, at.y, at.w, at.h}), std::vector<int>({want.x, want.y, want.w, want.h}))
          << (full ? "full screen" : "windowed") << " in round " << round;
      int screenW = 0, screenH = 0;
      const std::vector<std::uint32_t> screen = pixelsOfScreen(dir, screenW, screenH);
      ASSERT_EQ(screenW, s.width);
      ASSERT_EQ(screenH, s.height);
      if (at.x < 0 || at.y < 0 || at.x + at.w > screenW || at.y + at.h > screenH) continue;
      int background = 0;
      EXPECT_EQ(strays(screen, screenW, at, file, background), 0)
          << (full ? "full screen" : "windowed") << " in round " << round;
      // The pour is shown, not an empty window: about as much of it as the frame scaled holds.
      const double fit = std::min(static_cast<double>(at.w) / frameW, static_cast<double>(at.h) / frameH);
      const double poured = (frameW * fit) * (frameH * fit) - background;
      EXPECT_NEAR(poured / (fileForeground * fit * fit), 1.0, 0.2) << (full ? "full screen" : "windowed");
    }
  }
  SDL_FreeSurface(file);
  press("Escape");
  EXPECT_EQ(app.waitFor(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(BareX, WindowFullScreen,
                         ::testing::Values(Screen{1024, 768, 1},   // the frame's shape
                                           Screen{1280, 720, 1},   // wider: bars beside the frame
                                           Screen{800, 800, 1},    // taller: bars above and below
                                           Screen{1280, 720, 2}),  // the software renderer, from a scaled-down window
                         [](const ::testing::TestParamInfo<Screen>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "Scale" + std::to_string(info.param.scale);
                         });

// Without any display, and without asking for a driver, the program says so
// instead of running on invisibly.
TEST(NoDisplay, IsAStartUpFailure) {
  ChildProcess app({program}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, sourceDir);
  const std::string out = app.readAll(startupTimeout);
  EXPECT_EQ(app.waitFor(10s), 1) << out;
  EXPECT_EQ(out.rfind("error initializing SDL: ", 0), 0u) << out;
  EXPECT_EQ(out.find("FPS:"), std::string::npos) << out;
}

}  // namespace
