// Pictures given to a running window: a file dropped on it (the event pushed
// here, as SDL would deliver it) is coloured on the recorded pre-run and
// poured from its first frame, and a file that cannot be used leaves the pour
// as it was. The window runs in this process on SDL's offscreen driver; each
// frame saved with S is compared with what --output writes of that frame.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "picture_server.h"
#include "prerun.h"
#include "process.h"
#include "test_folder.h"
#include "run.h"
#include "startup.h"
#include "text.h"

using namespace std::chrono_literals;

namespace {

const std::string program = POURTRAIT_EXE;
const std::string sourceDir = POURTRAIT_SOURCE_DIR;

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {(std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()};
}

void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

void drop(const std::filesystem::path& file) {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(file.c_str());
  push(e);
}

SDL_Event keyDown(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  return e;
}

void press(SDL_Keycode key) { push(keyDown(key)); }

// The frame saved with S since `seen`, as "pourtrait-SEED-FRAME.png" (or
// "pourtrait-PHOTO-SEED-FRAME.png" for a photo), and its frame.
std::pair<std::filesystem::path, int> newlySaved(const std::filesystem::path& dir,
                                                 std::vector<std::filesystem::path>& seen) {
  const std::regex name("pourtrait-([A-Za-z0-9._-]+-)?[0-9]+-([0-9]+)\\.png");
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::smatch m;
    const std::string file = entry.path().filename().string();
    if (!std::regex_match(file, m, name) || std::find(seen.begin(), seen.end(), entry.path()) != seen.end()) continue;
    seen.push_back(entry.path());
    return {entry.path(), std::stoi(m[2])};
  }
  return {{}, -1};
}

// Notes fitted to the window, measured here as one unit per UTF-8 character.
int characters(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Whether `text` is whole UTF-8: each lead byte followed by as many continuation bytes as it says.
bool wholeUtf8(const std::string& text) {
  for (std::size_t k = 0; k < text.size();) {
    const auto c = static_cast<unsigned char>(text[k]);
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || k + length > text.size()) return false;
    for (std::size_t j = 1; j < length; ++j)
      if ((static_cast<unsigned char>(text[k + j]) & 0xC0) != 0x80) return false;
    k += length;
  }
  return true;
}

TEST(WindowNote, IsFittedByShorteningPathsInTheMiddleAndWrappingAtSpaces) {
  const std::string reason = "not a picture (PNG, JPEG, BMP, GIF, TGA, WebP and others are)";
  const std::string dir = "/tmp/pourtrait-note-4711/some/deeper";
  std::string accented;  // 25 two-byte characters and ".png"
  for (int k = 0; k < 25; ++k) accented += "\u00e9";
  accented += ".png";
  struct Case {
    const char* what;
    std::string text;
    int width;
    std::vector<std::string> want;
  } cases[] = {
      {"a short note, as it was", "saved pourtrait-7-460.png", 40, {"saved pourtrait-7-460.png"}},
      {"a note exactly as wide as the line", "held \u2014 Space to resume", 22, {"held \u2014 Space to resume"}},
      {"a long path loses folders after its first, the nearest to the name kept longest",
       "cannot read picture " + dir + "/notes.txt: not a picture", 60,
       {"cannot read picture /tmp/\u2026/deeper/notes.txt: not a picture"}},
      {"down to its first folder and its name", "cannot read picture " + dir + "/notes.txt: not a picture", 51,
       {"cannot read picture /tmp/\u2026/notes.txt: not a picture"}},
      {"a relative path keeps its first folder", "loading photos/2026/summer/beach/notes.txt now", 40,
       {"loading photos/\u2026/beach/notes.txt now"}},
      {"a long reason, wrapped at spaces after the path is as short as it goes",
       "cannot read picture " + dir + "/notes.txt: " + reason, 40,
       {"cannot read picture /tmp/\u2026/notes.txt:", "not a picture (PNG, JPEG, BMP, GIF, TGA,",
        "WebP and others are)"}},
      {"a name wider than a line loses its middle, whole characters only", "loading " + accented, 12,
       {"loading", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u2026\u00e9.png"}},
      {"a path wider than a line by itself: its file's name, cut in the middle if it must be",
       "cannot read /photos/\u65e5\u672c\u306e\u590f\u4f11\u307f.jpg: too large", 13,
       {"cannot read", "\u2026/\u65e5\u672c\u306e\u590f\u4f11\u307f.jpg:", "too large"}},
      {"three-byte characters cut whole",
       "cannot read /photos/\u65e5\u672c\u306e\u590f\u4f11\u307f\u306e\u5199\u771f\u3068\u305d\u306e\u601d"
       "\u3044\u51fa.jpg: too large",
       12, {"cannot read", "\u65e5\u672c\u306e\u590f\u4f11\u307f\u2026.jpg:", "too large"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = fitText(c.text, c.width, characters);
    EXPECT_EQ(got, c.want) << c.what;
    for (const std::string& line : got) {
      EXPECT_LE(characters(line), c.width) << c.what << ": " << line;
      EXPECT_TRUE(wholeUtf8(line)) << c.what << ": " << line;
    }
  }
}

// A window run in this process: its own folder (S saves there), the picture
// server started first as main starts it, and SDL's offscreen driver.
class WindowHere : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTestFolder("window");
    original = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    configureScale(1);
  }
  void TearDown() override {
    unsetenv("SDL_VIDEODRIVER");
    std::filesystem::current_path(original);
    std::filesystem::remove_all(dir);
  }

  // The options and the picture of a run with these arguments.
  void parse(std::vector<const char*> args) {
    args.insert(args.begin(), "pourtrait");
    ASSERT_FALSE(parseOptions(static_cast<int>(args.size()), args.data(), options).has_value());
    std::string error;
    picture = loadChosenPicture(options, error);
    ASSERT_EQ(error, "");
  }

  // S until a frame is saved: the pre-run is over and frames are shown.
  std::pair<std::filesystem::path, int> firstFrame() {
    std::pair<std::filesystem::path, int> first{{}, -1};
    for (int k = 0; k < 300 && first.second < 0; ++k) {
      SDL_Event s = keyDown(SDLK_s);
      SDL_PushEvent(&s);  // refused until SDL has started
      std::this_thread::sleep_for(100ms);
      first = newlySaved(dir, seen);
    }
    return first;
  }

  // S, and the file it saved with the frame shown then.
  std::pair<std::filesystem::path, int> saveShown() {
    press(SDLK_s);
    std::this_thread::sleep_for(300ms);
    return newlySaved(dir, seen);
  }

  // Whether --output, given these options after the program's name, writes
  // exactly the file the window saved.
  void expectWrittenAlike(std::vector<std::string> args, const std::filesystem::path& saved) {
    const auto out = dir / "out.png";
    args.insert(args.begin(), program);
    args.insert(args.end(), {"--output", out.string()});
    ChildProcess child(args, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, sourceDir, true);
    child.readAll(120s);
    ASSERT_EQ(child.waitFor(10s), 0) << saved;
    EXPECT_TRUE(bytesOf(out) == bytesOf(saved)) << saved << " differs from what --output writes";
  }

  std::filesystem::path dir, original;
  PictureServer server;
  Options options;
  PourPicture picture;
  std::vector<std::filesystem::path> seen;
};

TEST_F(WindowHere, ADroppedPictureIsPouredOnTheSamePreRunAndABadOneChangesNothing) {
  const std::filesystem::path astronaut = sourceDir + "/tests/photos/astronaut.png";
  std::ofstream(dir / "bad.png") << "not a picture";
  parse({"--seed", "5", "--fit", "cover"});
  if (HasFatalFailure()) return;

  std::vector<std::pair<std::filesystem::path, int>> saved;
  std::thread user([&] {
    saved.push_back(firstFrame());
    std::this_thread::sleep_for(2000ms);
    saved.push_back(saveShown());
    drop(dir / "bad.png");
    std::this_thread::sleep_for(500ms);
    saved.push_back(saveShown());
    drop(astronaut);
    std::this_thread::sleep_for(500ms);
    saved.push_back(saveShown());
    press(SDLK_ESCAPE);
  });
  const int status = runInWindow(options, picture, "", server);
  user.join();
  EXPECT_EQ(status, 0);

  // Saved after the bad drop: the default picture's pour, gone on from the
  // frame saved before it (however fast this machine shows frames). Saved
  // after the good one: the astronaut's, poured again from frame 1.
  ASSERT_EQ(saved.size(), 4u);
  ASSERT_GT(saved[0].second, 0) << "no frame was shown";
  const int beforeDrop = saved[1].second;
  saved.erase(saved.begin(), saved.begin() + 2);
  ASSERT_GT(beforeDrop, 0);
  ASSERT_GT(saved[0].second, beforeDrop) << "the pour had not gone on";
  ASSERT_GT(saved[1].second, 0);
  EXPECT_LT(saved[1].second, saved[0].second) << "the new picture is poured from its first frame";
  expectWrittenAlike({"--seed", "5", "--fit", "cover", "--frame", std::to_string(saved[0].second)}, saved[0].first);
  expectWrittenAlike({"--seed", "5", "--fit", "cover", "--frame", std::to_string(saved[1].second), astronaut.string()},
                     saved[1].first);
}

// Framing anew in the window: a click, the wheel and an arrow on a paused
// pour. The line the window prints, given to --output, writes the frame
// that S saved, byte for byte.
TEST_F(WindowHere, TheOptionsPrintedByReframingGiveTheFrameShownBitForBit) {
  const std::filesystem::path astronaut = sourceDir + "/tests/photos/astronaut.png";
  const std::string picturePath = astronaut.string();
  parse({"--seed", "6", picturePath.c_str()});
  if (HasFatalFailure()) return;

  std::pair<std::filesystem::path, int> saved;
  std::thread user([&] {
    firstFrame();
    std::this_thread::sleep_for(1500ms);
    press(SDLK_SPACE);
    std::this_thread::sleep_for(200ms);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.x = 402;
    click.button.y = 187;
    push(click);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    push(wheel);
    push(wheel);
    press(SDLK_RIGHT);
    std::this_thread::sleep_for(300ms);
    saved = saveShown();
    press(SDLK_ESCAPE);
  });
  // What the window says on standard error, kept.
  std::fflush(stderr);
  const int kept = dup(STDERR_FILENO);
  const auto said = dir / "stderr.txt";
  FILE* capture = std::fopen(said.c_str(), "w");
  dup2(fileno(capture), STDERR_FILENO);
  const int status = runInWindow(options, picture, "", server);
  std::fflush(stderr);
  dup2(kept, STDERR_FILENO);
  close(kept);
  std::fclose(capture);
  user.join();
  EXPECT_EQ(status, 0);
  ASSERT_GT(saved.second, 0);

  std::ifstream in(said);
  std::string line, framed;
  while (std::getline(in, line))
    if (line.rfind("framed as: ", 0) == 0) framed = line.substr(11);
  ASSERT_NE(framed, "") << "no framing was printed";
  EXPECT_NE(framed.find("--focus "), std::string::npos) << framed;
  EXPECT_NE(framed.find("--zoom "), std::string::npos) << framed;
  EXPECT_NE(framed.find("--frame " + std::to_string(saved.second)), std::string::npos) << framed;
  std::vector<std::string> args;
  std::istringstream words(framed);
  for (std::string word; words >> word;) args.push_back(word);
  SCOPED_TRACE(framed);
  expectWrittenAlike(args, saved.first);
}

// Tab through the pictures given: the server has decoded and searched the
// next ones ahead, and each, round to the first again, is poured on the
// same pre-run from its first frame as --output pours it alone.
TEST_F(WindowHere, TabGoesRoundThePicturesGivenEachAsItIsPouredAlone) {
  const std::vector<std::string> pictures{sourceDir + "/tests/photos/astronaut.png",
                                          sourceDir + "/tests/photos/grace_hopper.jpg",
                                          sourceDir + "/tests/photos/camera.png"};
  parse({"--seed", "7", pictures[0].c_str(), pictures[1].c_str(), pictures[2].c_str()});
  if (HasFatalFailure()) return;

  std::vector<std::pair<std::filesystem::path, int>> saved;
  std::thread user([&] {
    firstFrame();
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_for(800ms);
      press(SDLK_TAB);
      std::this_thread::sleep_for(400ms + 300ms * k);  // each saved at a frame of its own, so under a name of its own
      saved.push_back(saveShown());
    }
    press(SDLK_ESCAPE);
  });
  const int status = runInWindow(options, picture, "", server);
  user.join();
  EXPECT_EQ(status, 0);
  ASSERT_EQ(saved.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const std::string& shown = pictures[(k + 1) % 3];
    ASSERT_GT(saved[k].second, 0) << shown;
    expectWrittenAlike({"--seed", "7", "--frame", std::to_string(saved[k].second), shown}, saved[k].first);
  }
}

}  // namespace
