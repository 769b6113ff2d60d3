// Pictures that must not hang, crash or exhaust the program: real files of
// every format cut short, forged sizes, a GIF of the kind that made SDL2_image
// free memory it never allocated, and things that are not files at all. Each
// is given to the real program, which must say one line and exit 1 in good
// time. Then the fence itself: a decoder that crashes, hangs or runs away
// with memory in its child process.
#include <SDL.h>
#include <SDL_image.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "decode.h"
#include "decode_fence.h"
#include "picture_server.h"
#include "jpeg_write.h"
#include "shown_name.h"
#include "process.h"
#include "test_folder.h"

using namespace std::chrono_literals;

namespace {

const std::string program = POURTRAIT_EXE;
using Bytes = std::vector<std::uint8_t>;

// A picture worth cutting: a gradient with detail, so that no format packs it
// into a handful of bytes.
constexpr int pictureW = 96, pictureH = 64;
std::uint8_t channel(int x, int y, int c) { return static_cast<std::uint8_t>((x * 5 + y * 3 + c * 70) ^ (x * y)); }

// Through SDL2_image's PNG writer, or SDL's BMP writer (a 32-bit BMP, which
// the program's own reader leaves to SDL2_image).
Bytes sdlWritten(bool bmp) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, pictureW, pictureH, 32, SDL_PIXELFORMAT_RGBA32);
  for (int y = 0; y < pictureH; ++y)
    for (int x = 0; x < pictureW; ++x) {
      auto* p = static_cast<std::uint8_t*>(s->pixels) + y * s->pitch + 4 * x;
      p[0] = channel(x, y, 0), p[1] = channel(x, y, 1), p[2] = channel(x, y, 2), p[3] = 255;
    }
  const auto path = std::filesystem::temp_directory_path() /
                    ("pourtrait-hostile-" + std::to_string(getpid()) + (bmp ? ".bmp" : ".png"));
  if (bmp)
    SDL_SaveBMP(s, path.c_str());
  else
    IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return b;
}

int appendTo(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

Bytes gifBytes() {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendTo, &error);
  ColorMapObject* map = GifMakeMapObject(256, nullptr);
  for (int k = 0; k < 256; ++k) map->Colors[k] = {static_cast<GifByteType>(k), static_cast<GifByteType>(255 - k), 90};
  EGifPutScreenDesc(gif, pictureW, pictureH, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, pictureW, pictureH, false, nullptr);
  std::vector<GifPixelType> line(pictureW);
  for (int y = 0; y < pictureH; ++y) {
    for (int x = 0; x < pictureW; ++x) line[x] = channel(x, y, 0);
    EGifPutLine(gif, line.data(), pictureW);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Uncompressed (type 2) or run-length coded (type 10) 24-bit TGA.
Bytes tgaBytes(bool runLength) {
  Bytes b = {
      0,  0,   static_cast<std::uint8_t>(runLength ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, pictureW, 0, pictureH, 0,
      24, 0x20};
  for (int y = 0; y < pictureH; ++y)
    for (int x = 0; x < pictureW; x += runLength ? 4 : 1) {
      if (runLength) b.push_back(0x83);  // four pixels of one colour
      for (int c = 0; c < 3; ++c) b.push_back(channel(x, y, c));
    }
  return b;
}

Bytes webpBytes() {
  std::vector<std::uint8_t> rgba(4 * pictureW * pictureH);
  for (int y = 0; y < pictureH; ++y)
    for (int x = 0; x < pictureW; ++x)
      for (int c = 0; c < 4; ++c) rgba[4 * (y * pictureW + x) + c] = c == 3 ? 255 : channel(x, y, c);
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeRGBA(rgba.data(), pictureW, pictureH, 4 * pictureW, 90, &out);
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// An 8-bit RGB TIFF of any size through libtiff, `row(y, out)` filling each
// row of 3 bytes a pixel as it is written.
Bytes tiffOf(std::size_t w, std::size_t h, int compression, std::size_t rowsPerStrip,
             const std::function<void(std::size_t y, std::uint8_t* row)>& row) {
  const auto path = std::filesystem::temp_directory_path() / ("pourtrait-hostile-" + std::to_string(getpid()) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  std::vector<std::uint8_t> line(3 * w);
  for (std::size_t y = 0; y < h; ++y) {
    row(y, line.data());
    TIFFWriteScanline(tiff, line.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return b;
}

Bytes tiffBytes() {
  return tiffOf(pictureW, pictureH, COMPRESSION_NONE, 8, [](std::size_t y, std::uint8_t* row) {
    for (int x = 0; x < pictureW; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = channel(x, static_cast<int>(y), c);
  });
}

// Where the pixel data of each file ends: a cut anywhere before it leaves the
// picture incomplete.
std::size_t pngPixelsEnd(const Bytes& png) {
  std::size_t end = 8;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length =
        std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 | std::size_t{png[at + 2]} << 8 | png[at + 3];
    if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) end = at + 12 + length;
    at += 12 + length;
  }
  return end;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTestFolder("hostile");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The program refuses the picture with one line and status 1, well within
  // the time a decoder may take.
  void expectRefused(const std::string& picture, const std::string& problem = "") {
    SCOPED_TRACE(picture);
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child({program, "--seed", "1", "--output", (dir / "out.png").string(), picture},
                       {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, dir.string(), false, true);
    const std::string out = child.readAll(120s);
    EXPECT_EQ(child.waitFor(10s), 1) << out;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 1.5 * decodingLimits().seconds) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_NE(out.find(picture), std::string::npos) << out;
    if (!problem.empty()) {
      EXPECT_NE(out.find(problem), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }

  std::filesystem::path dir;
};

TEST_F(HostileTest, FilesCutShortAnywhereInTheirPixelsAreRefused) {
  struct Format {
    const char* name;
    Bytes bytes;
    std::size_t pixelsEnd;
  };
  const Bytes png = sdlWritten(false), bmp = sdlWritten(true), gif = gifBytes(), tga = tgaBytes(false), rle = tgaBytes(true), webp = webpBytes(),
              tiff = tiffBytes();
  const Format formats[] = {
      {"png", png, pngPixelsEnd(png)}, {"gif", gif, gif.size() - 2},  // the frame's last (empty) block and the trailer
      {"tga", tga, tga.size()},        {"rle.tga", rle, rle.size()},
      {"webp", webp, webp.size()},     {"tif", tiff, tiff.size()},
  };
  for (const Format& f : formats) {
    ASSERT_GT(f.bytes.size(), 100u) << f.name;
    // Whole, each is a picture.
    ChildProcess whole({program, "--seed", "1", "--frame", "1", "--output", (dir / "poured.png").string(),
                        write(std::string("whole.") + f.name, f.bytes).string()},
                       {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, dir.string(), true);
    whole.readAll(120s);
    EXPECT_EQ(whole.waitFor(10s), 0) << f.name;
    // Cut at a dozen places, from inside the header to the last byte of pixels.
    for (int k = 1; k <= 12; ++k) {
      const std::size_t at = k == 12 ? f.pixelsEnd - 1 : f.pixelsEnd * static_cast<std::size_t>(k) / 12;
      const Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(at));
      expectRefused(write("cut-" + std::to_string(at) + "." + f.name, cut).string());
    }
  }
}

TEST_F(HostileTest, ForgedSizesAndACrashClassGifAreRefusedBeforeAnyLargeAllocation) {
  // A 27-byte TGA that claims 29218 x 2056 pixels.
  Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x72, 0x08, 0x08, 24, 0x20, 0x83, 1, 2, 3, 0x83, 4, 5, 6, 0};
  expectRefused(write("forged.tga", tga).string(), "the TGA is truncated or corrupt");
  // A PNG whose header claims 8000 x 8000 (within the decoding limit) in 100 bytes.
  Bytes png = sdlWritten(false);
  for (const std::size_t at : {16u, 20u}) png[at] = 0, png[at + 1] = 0, png[at + 2] = 0x1f, png[at + 3] = 0x40;
  png.resize(100);
  expectRefused(write("forged.png", png).string(), "far more than the file could hold");
  // A GIF whose first frame claims 8000 x 8000 inside an equally large screen, in 40 bytes.
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x1f, 0x40, 0x1f, 0x80, 0, 0, 0,    0,    0, 255, 255,
                     255, ',', 0,   0,   0,   0,   0x40, 0x1f, 0x40, 0x1f, 0,    2, 2, 0x44, 0x01, 0, ';'};
  expectRefused(write("forged.gif", gif).string(), "more pixels than the file could hold");
  // The fuzzer's find: a one-pixel-wide screen, and frame descriptors and
  // blocks with which SDL2_image's GIF loader frees memory it never
  // allocated. giflib refuses it.
  const Bytes crash = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x7f, 0xfd, 0x34, 0x88, 0x01,
                       0x00, 0x2c, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x33,
                       0x01, 0x00, 0x7f, 0xfd, 0x34, 0x88, 0x01, 0x00, 0x2c, 0x01, 0x00, 0x00, 0x80,
                       0x61, 0x00, 0xfd, 0x00, 0x00, 0x00, 0x12, 0x01, 0x00, 0x7f, 0xfd, 0x34, 0x7f,
                       0x06, 0x00, 0x12, 0x01, 0x00, 0x7f, 0xfd, 0x34, 0x7f, 0x06, 0x88, 0x00, 0x00};
  expectRefused(write("crash.gif", crash).string(), "the GIF is truncated or corrupt");
}

// A file name may hold control characters: a message stays one line, and
// nothing in it acts on the terminal.
TEST(Names, ControlCharactersAreShownAsEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.png", "plain.png"},
      {"two\nlines.png", "two\\nlines.png"},
      {"red\x1b[31m.png", "red\\x1b[31m.png"},
      {"tab\tcr\r.png", "tab\\tcr\\r.png"},
      {"bell\x07" "del\x7f" ".png", "bell\\x07del\\x7f.png"},
      {"csi\xc2\x9b" "2J.png", "csi\\u009b2J.png"},  // C1, as UTF-8
      {"caf\xc3\xa9 \xe5\x86\x99.png", "caf\xc3\xa9 \xe5\x86\x99.png"},  // other letters stay
      {"cut\xc2", "cut\\xc2"},                                       // invalid UTF-8, byte by byte
      {"latin1-\xe9t\xe9.png", "latin1-\\xe9t\\xe9.png"},
      {"over\xc0\xaflong.png", "over\\xc0\\xaflong.png"},           // an overlong '/'
      {"surrogate\xed\xa0\x80.png", "surrogate\\xed\\xa0\\x80.png"},
      {"gpj.\xe2\x80\xae" "evil.png", "gpj.\\u202eevil.png"},         // right-to-left override
      {"iso\xe2\x81\xa6late\xe2\x81\xa9.png", "iso\\u2066late\\u2069.png"},
      {"emoji\xf0\x9f\x98\x80.png", "emoji\xf0\x9f\x98\x80.png"},  // four bytes, well formed
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(shownName(name), shown) << name;
}

// The framed-as line names the picture as a shell word that gives back the
// very bytes of its name, yet is as inert on screen as the name shown.
TEST(Names, AShellWordGivesBackTheNameAndIsInert) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain-1.png", "plain-1.png"},
      {"two words.png", "'two words.png'"},
      {"it's.png", "'it'\\''s.png'"},
      {"caf\xc3\xa9.png", "'caf\xc3\xa9.png'"},
      {"two\nlines.png", "$'two\\x0alines.png'"},
      {"gpj.\xe2\x80\xae" "evil's\\.png", "$'gpj.\\xe2\\x80\\xaeevil\\'s\\\\.png'"},
      {"bad\xff.png", "$'bad\\xff.png'"},
  };
  for (const auto& [name, word] : cases) EXPECT_EQ(shellWord(name), word) << name;
  // bash reads each word back as the name itself.
  const auto folder = makeTestFolder("names");
  for (const auto& [name, word] : cases) {
    const auto script = folder / "word.sh";
    std::FILE* file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "printf %%s %s | od -An -tx1\n", word.c_str());
    std::fclose(file);
    std::string expected;
    for (const unsigned char c : name) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", c);
      expected += hex;
    }
    std::FILE* pipe = popen(("bash " + script.string()).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string flat;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      for (const char* c = buffer; *c; ++c)
        if (*c != '\n') flat += *c;
    pclose(pipe);
    EXPECT_EQ(flat, expected) << word;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(HostileTest, AMessageNamingAFileIsOneInertLine) {
  const auto bad = write("bad\nname\x1b[31m.png", Bytes(300, 7));
  for (const std::string& picture : {bad.string(), (dir / "gone\n\x1b[2J.png").string()}) {
    ChildProcess child({program, "--seed", "1", "--output", (dir / "o\tx.png").string(), picture},
                       {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, dir.string(), false, true);
    const std::string out = child.readAll(120s);
    EXPECT_EQ(child.waitFor(10s), 1) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find(shownName(picture)), std::string::npos) << out;
  }
}

TEST_F(HostileTest, OnlyRegularFilesAreRead) {
  expectRefused("/dev/zero", "it is a device");
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  expectRefused(fifo.string(), "it is a FIFO");
  expectRefused(dir.string(), "it is a directory");
  const auto socketPath = dir / "socket";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  expectRefused(socketPath.string(), "it is a socket");
  close(s);
}

// A flat picture of any size, written row by row where the format allows.
void writeShape(const std::filesystem::path& path, int width, int height) {
  const std::string kind = path.extension().string();
  if (kind == ".png") {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 200, 120, 40, 255));
    IMG_SavePNG(surface, path.c_str());
    SDL_FreeSurface(surface);
  } else if (kind == ".jpg") {
    const auto jpeg = writeJpeg(width, height, [&](int, std::uint8_t* row) {
      for (int x = 0; x < width; ++x) row[3 * x] = 200, row[3 * x + 1] = 120, row[3 * x + 2] = 40;
    });
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  } else {
    const Bytes tiff = tiffOf(width, height, COMPRESSION_DEFLATE, 4096, [&](std::size_t, std::uint8_t* row) {
      for (int x = 0; x < width; ++x) row[3 * x] = 200, row[3 * x + 1] = 120, row[3 * x + 2] = 40;
    });
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tiff.data()), static_cast<std::streamsize>(tiff.size()));
  }
}

// Long, thin pictures once rounded a side of the face search's copy down to
// nothing, and OpenCV aborted the program. Each is a valid picture within the
// decoding limit: it pours, in every mode.
TEST_F(HostileTest, ExtremeShapesArePouredInEveryMode) {
  struct Shape {
    const char* name;
    int width, height;
  };
  const Shape shapes[] = {
      {"1x6399.png", 1, 6399},     {"1x6400.png", 1, 6400},   {"1x65500.png", 1, 65500}, {"6399x1.png", 6399, 1},
      {"6400x1.png", 6400, 1},     {"65500x1.png", 65500, 1}, {"2x9600.png", 2, 9600},   {"3x9600.png", 3, 9600},
      {"1x65500.jpg", 1, 65500},   {"65500x1.jpg", 65500, 1}, {"4x1000000.tif", 4, 1000000},
  };
  const std::map<std::string, std::string> noDisplay = {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto picture = dir / shape.name;
    writeShape(picture, shape.width, shape.height);
    const auto out = dir / "out.png";
    ChildProcess child({program, "--seed", "1", "--frame", "1", "--output", out.string(), picture.string()},
                       noDisplay, dir.string(), false, true);
    const std::string said = child.readAll(120s);
    EXPECT_EQ(child.waitFor(10s), 0) << said;
    EXPECT_TRUE(std::filesystem::exists(out)) << said;
    std::filesystem::remove(out);
  }
  // One shape through the video and the window (offscreen, no display needed).
  const auto thin = dir / "1x6400.png";
  ChildProcess video({program, "--seed", "1", "--frames", "3", "--video", (dir / "v.gif").string(), thin.string()},
                     noDisplay, dir.string(), false, true);
  const std::string saidVideo = video.readAll(120s);
  EXPECT_EQ(video.waitFor(10s), 0) << saidVideo;
  EXPECT_TRUE(std::filesystem::exists(dir / "v.gif")) << saidVideo;
  ChildProcess window({program, "--seed", "1", "--frames", "3", thin.string()},
                      {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}}, dir.string(), false, true);
  const std::string saidWindow = window.readAll(120s);
  EXPECT_EQ(window.waitFor(10s), 0) << saidWindow;
}

TEST(Fence, ADecoderThatCrashesHangsOrRunsAwayIsOneReason) {
  std::string error;
  const RgbaPicture fine = decodeInChild(
      [](std::string&) {
        RgbaPicture p{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
        p.exact = true;
        return p;
      },
      {0, 5}, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(fine.width, 2);
  EXPECT_TRUE(fine.exact);
  EXPECT_EQ(fine.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  decodeInChild(
      [](std::string& e) {
        e = "its own reason";
        return RgbaPicture{};
      },
      {0, 5}, error);
  EXPECT_EQ(error, "its own reason");

  decodeInChild(
      [](std::string&) -> RgbaPicture {
        raise(SIGSEGV);
        return {};
      },
      {0, 5}, error);
  EXPECT_EQ(error, "the decoder crashed on it");

  // A decoder that spins is stopped by its limit on CPU time, one that waits
  // for ever by the far longer one on wall time, each with its own words.
  const auto start = std::chrono::steady_clock::now();
  decodeInChild(
      [](std::string&) -> RgbaPicture {
        for (std::uint64_t n = 0;; ++n) asm volatile("" : "+r"(n));  // spins, never optimised away
      },
      {0, 1, 0, 1, 20}, error);
  EXPECT_EQ(error, "decoding took longer than 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const auto waiting = std::chrono::steady_clock::now();
  decodeInChild(
      [](std::string&) -> RgbaPicture {
        for (;;) std::this_thread::sleep_for(1s);
      },
      {0, 1, 0, 1, 2}, error);
  EXPECT_EQ(error, "decoding had not ended after 2 s of wall time");
  EXPECT_GE(std::chrono::steady_clock::now() - waiting, 2s);
  EXPECT_LT(std::chrono::steady_clock::now() - waiting, 5s);

  // A size that the limit forbids is refused before anything is allocated for it.
  decodeInChild([](std::string&) { return RgbaPicture{100000, 100000, {}}; }, {0, 5}, error);
  EXPECT_EQ(error, "the decoder returned an impossible size");
}

// The face search runs in the same child, after the picture is sent: a
// search that crashes, hangs, throws or hoards memory costs the face, never
// the picture, and a box that does not lie on the picture is not taken.
TEST(Fence, AFaceSearchThatFailsCostsOnlyTheFace) {
  const auto decode = [](std::string&) { return RgbaPicture{2, 2, std::vector<std::uint8_t>(16, 7)}; };
  struct Case {
    const char* name;
    FaceSearch search;
    std::string problem;
    std::vector<FaceBox> faces;
    int wallSeconds = 20;  // far beyond the 1 s of CPU time, however busy the machine
  };
  const Case cases[] = {
      {"found", [](const RgbaPicture&, std::string&) { return std::vector{FaceBox{0.5, 0.25, 1, 1.5}}; }, "",
       {FaceBox{0.5, 0.25, 1, 1.5}}},
      {"two, one off the picture",
       [](const RgbaPicture&, std::string&) { return std::vector{FaceBox{0, 0, 1, 1}, FaceBox{1, 1, 5, 5}}; }, "",
       {FaceBox{0, 0, 1, 1}}},
      {"none", [](const RgbaPicture&, std::string&) { return std::vector<FaceBox>(); }, "", {}},
      {"its own problem",
       [](const RgbaPicture&, std::string& problem) {
         problem = "cannot load the face detector's cascade x.xml";
         return std::vector<FaceBox>();
       },
       "cannot load the face detector's cascade x.xml", {}},
      {"off the picture", [](const RgbaPicture&, std::string&) { return std::vector{FaceBox{1, 1, 5, 5}}; }, "", {}},
      {"crashes",
       [](const RgbaPicture&, std::string&) {
         raise(SIGSEGV);
         return std::vector<FaceBox>();
       },
       "no face search was possible (the face search crashed)", {}},
      {"throws",
       [](const RgbaPicture&, std::string&) -> std::vector<FaceBox> { throw std::runtime_error("(-215) size"); },
       "no face search was possible (the face search failed)", {}},
      {"spins",
       [](const RgbaPicture&, std::string&) -> std::vector<FaceBox> {
         for (std::uint64_t n = 0;; ++n) asm volatile("" : "+r"(n));
       },
       "no face search was possible (the face search took longer than 1 s)", {}},
      {"waits for ever",
       [](const RgbaPicture&, std::string&) -> std::vector<FaceBox> {
         for (;;) std::this_thread::sleep_for(1s);
       },
       "no face search was possible (the face search had not ended after 2 s of wall time)", {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    FaceAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    const RgbaPicture picture = decodeInChild(decode, {0, 5, 0, 1, c.wallSeconds}, error, c.search, &answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(error, "");
    EXPECT_EQ(picture.rgba, std::vector<std::uint8_t>(16, 7));
    EXPECT_EQ(answer.problem, c.problem);
    ASSERT_EQ(answer.faces.size(), c.faces.size());
    for (std::size_t k = 0; k < c.faces.size(); ++k) {
      EXPECT_EQ(answer.faces[k].x, c.faces[k].x);
      EXPECT_EQ(answer.faces[k].height, c.faces[k].height);
    }
  }
  // A picture that fails to decode is never searched.
  std::string error;
  FaceAnswer answer;
  decodeInChild([](std::string& e) { e = "bad"; return RgbaPicture{}; }, {0, 5, 0, 1}, error,
                [](const RgbaPicture&, std::string&) -> std::vector<FaceBox> { std::abort(); }, &answer);
  EXPECT_EQ(error, "bad");
  EXPECT_EQ(answer.problem, "");
}

// The limits on time count CPU time: a child kept waiting, as the scheduler
// of a busy machine keeps it, for longer than its limit (stopped here, each
// step in turn, then let go on) still decodes the picture and finds the face.
// The child says its pid down a pipe of the test's own, then waits to be stopped.
TEST(Fence, AChildKeptWaitingLongerThanItsCpuLimitStillDecodesAndSearches) {
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  const auto sayAndWait = [&] {
    const pid_t me = getpid();
    char c = 0;
    if (write(said[1], &me, sizeof me) != sizeof me || read(go[0], &c, 1) != 1) _exit(9);
  };
  std::vector<std::chrono::steady_clock::duration> stopped;
  std::thread stopper([&] {
    for (int step = 0; step < 2; ++step) {
      pid_t child = 0;
      if (read(said[0], &child, sizeof child) != sizeof child) return;
      kill(child, SIGSTOP);
      const char c = 'x';
      if (write(go[1], &c, 1) != 1) return;
      const auto from = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(2500ms);  // more than the 1 s of CPU time each step may take
      kill(child, SIGCONT);
      stopped.push_back(std::chrono::steady_clock::now() - from);
    }
  });
  const Bytes tiff = tiffBytes();
  std::string error;
  FaceAnswer answer;
  const RgbaPicture picture = decodeInChild(
      [&](std::string& e) {
        sayAndWait();
        return decodePictureRgba(tiff, decodeAnyPicture, e);
      },
      {0, 1, 0, 1, 20}, error,
      [&](const RgbaPicture& p, std::string&) {
        sayAndWait();
        return std::vector{FaceBox{1, 2, static_cast<double>(p.width) / 2, 3}};
      },
      &answer);
  stopper.join();
  for (const int fd : {said[0], said[1], go[0], go[1]}) close(fd);
  ASSERT_EQ(stopped.size(), 2u);
  EXPECT_GE(stopped[0], 2s);
  EXPECT_GE(stopped[1], 2s);
  EXPECT_EQ(error, "");
  ASSERT_EQ(picture.width, pictureW);
  ASSERT_EQ(picture.height, pictureH);
  for (int y = 0; y < pictureH; y += 7)
    for (int x = 0; x < pictureW; x += 5)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(picture.rgba[4 * (y * pictureW + x) + c], channel(x, y, c));
  EXPECT_EQ(answer.problem, "");
  ASSERT_EQ(answer.faces.size(), 1u);
  EXPECT_EQ(answer.faces[0].width, pictureW / 2);
}

#ifndef POURTRAIT_SANITIZED
TEST(Fence, TheSearchHasAMemoryBudgetOfItsOwnBesideTheDecoders) {
  // The decoder may use nearly all of its share, and the search all of its own.
  std::string error;
  FaceAnswer answer;
  const RgbaPicture picture = decodeInChild(
      [](std::string&) {
        RgbaPicture p{4096, 4096, std::vector<std::uint8_t>(4096u * 4096 * 4, 9)};  // 64 MiB of 96
        return p;
      },
      {96u << 20, 20, 64u << 20, 20}, error,
      [](const RgbaPicture&, std::string&) {
        std::vector<std::uint8_t> scratch(48u << 20, 1);  // within the search's 64 MiB
        return std::vector{FaceBox{1, 1, static_cast<double>(scratch[5]), 2}};
      },
      &answer);
  EXPECT_EQ(error, "");
  EXPECT_EQ(picture.width, 4096);
  EXPECT_EQ(answer.problem, "");
  EXPECT_EQ(answer.faces.size(), 1u);
  decodeInChild([](std::string&) { return RgbaPicture{2, 2, std::vector<std::uint8_t>(16, 7)}; },
                {96u << 20, 20, 64u << 20, 20}, error,
                [](const RgbaPicture&, std::string&) {
                  std::vector<std::vector<std::uint8_t>> hoard;
                  for (;;) hoard.emplace_back(16u << 20, std::uint8_t{1});
                  return std::vector<FaceBox>();
                },
                &answer);
  EXPECT_EQ(error, "");
  EXPECT_EQ(answer.problem, "no face search was possible (the face search needed more than 64 MiB)");
}
#endif

#ifndef POURTRAIT_SANITIZED
// The largest pictures that fit the decoded-picture limit, of the kinds that
// once needed a second full-size copy to decode: each is made here from known
// pixels, decoded whole under the program's own limits and compared pixel
// for pixel. (Under a sanitizer there is no memory limit to fit.)
namespace big {

std::uint8_t index(std::size_t x, std::size_t y) { return static_cast<std::uint8_t>(x / 16 + 3 * y); }
std::array<std::uint8_t, 3> paletteColour(std::uint8_t i) {
  return {i, static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(7 * i)};
}
std::array<std::uint8_t, 3> colour(std::size_t x, std::size_t y) {
  return {static_cast<std::uint8_t>(5 * (x / 16) + y), static_cast<std::uint8_t>((3 * y) ^ (x / 16)),
          static_cast<std::uint8_t>(x / 16 + y / 16)};
}

void put(Bytes& b, std::uint32_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// An 8-bit BMP, its rows bottom-up, uncompressed or run-length (RLE8) in runs of 16.
Bytes bmp8(std::size_t w, std::size_t h, bool runLength) {
  Bytes pixels;
  const std::size_t stride = (w + 3) / 4 * 4;
  for (std::size_t row = 0; row < h; ++row) {
    const std::size_t y = h - 1 - row;
    if (runLength) {
      for (std::size_t x = 0; x < w; x += 16) {
        pixels.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(16, w - x)));
        pixels.push_back(index(x, y));
      }
      pixels.push_back(0), pixels.push_back(0);  // end of line
    } else {
      for (std::size_t x = 0; x < stride; ++x) pixels.push_back(x < w ? index(x, y) : 0);
    }
  }
  if (runLength) pixels.push_back(0), pixels.push_back(1);  // end of bitmap
  Bytes b{'B', 'M'};
  const std::uint32_t offset = 14 + 40 + 1024;
  put(b, offset + static_cast<std::uint32_t>(pixels.size()), 4), put(b, 0, 4), put(b, offset, 4);
  put(b, 40, 4), put(b, static_cast<std::uint32_t>(w), 4), put(b, static_cast<std::uint32_t>(h), 4), put(b, 1, 2);
  put(b, 8, 2), put(b, runLength ? 1 : 0, 4), put(b, static_cast<std::uint32_t>(pixels.size()), 4);
  put(b, 2835, 4), put(b, 2835, 4), put(b, 256, 4), put(b, 0, 4);
  for (int i = 0; i < 256; ++i) {
    const auto c = paletteColour(static_cast<std::uint8_t>(i));
    b.push_back(c[2]), b.push_back(c[1]), b.push_back(c[0]), b.push_back(0);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// A 24-bit TGA: raw and top-down, or run-length in runs of 16 and bottom-up.
Bytes tga24(std::size_t w, std::size_t h, bool runLength) {
  Bytes b;
  b.push_back(0), b.push_back(0), b.push_back(runLength ? 10 : 2);
  put(b, 0, 4), b.push_back(0), put(b, 0, 4);
  put(b, static_cast<std::uint32_t>(w), 2), put(b, static_cast<std::uint32_t>(h), 2), b.push_back(24);
  b.push_back(runLength ? 0x00 : 0x20);
  b.reserve(b.size() + (runLength ? w * h / 4 + h * 4 : 3 * w * h));
  for (std::size_t row = 0; row < h; ++row) {
    const std::size_t y = runLength ? h - 1 - row : row;
    for (std::size_t x = 0; x < w; x += runLength ? 16 : 1) {
      if (runLength) b.push_back(static_cast<std::uint8_t>(0x80 | (std::min<std::size_t>(16, w - x) - 1)));
      const auto c = colour(x, y);
      b.push_back(c[2]), b.push_back(c[1]), b.push_back(c[0]);
    }
  }
  return b;
}

// An RGB TIFF in a single deflated strip.
Bytes tiffOneStrip(std::size_t w, std::size_t h) {
  return tiffOf(w, h, COMPRESSION_DEFLATE, h, [w](std::size_t y, std::uint8_t* row) {
    for (std::size_t x = 0; x < w; ++x) {
      const auto c = colour(x, y);
      std::copy(c.begin(), c.end(), row + 3 * x);
    }
  });
}

}  // namespace big

TEST(Fence, TheLargestPicturesWithinTheLimitDecodeWhole) {
  struct Case {
    const char* name;
    std::size_t side;
    Bytes (*make)(std::size_t side);
    bool paletted;
  };
  const Case cases[] = {
      {"8-bit BMP", 8100, [](std::size_t n) { return big::bmp8(n, n, false); }, true},
      {"RLE8 BMP", 8100, [](std::size_t n) { return big::bmp8(n, n, true); }, true},
      {"raw TGA", 8000, [](std::size_t n) { return big::tga24(n, n, false); }, false},
      {"run-length TGA", 8000, [](std::size_t n) { return big::tga24(n, n, true); }, false},
      {"one-strip TIFF", 8000, [](std::size_t n) { return big::tiffOneStrip(n, n); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make(c.side);
    std::string error;
    const RgbaPicture picture = decodeInChild(
        [&](std::string& e) { return decodePictureRgba(bytes, decodeAnyPicture, e); }, decodingLimits(), error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(picture.width, static_cast<std::int32_t>(c.side));
    ASSERT_EQ(picture.height, static_cast<std::int32_t>(c.side));
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < c.side; ++y)
      for (std::size_t x = 0; x < c.side; ++x) {
        const auto want = c.paletted ? big::paletteColour(big::index(x, y)) : big::colour(x, y);
        const std::uint8_t* got = picture.rgba.data() + 4 * (y * c.side + x);
        wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255;
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// The largest picture of each format that the limit accepts, through the
// real program: each is poured.
TEST_F(HostileTest, TheLargestPictureOfEachFormatIsPoured) {
  constexpr int side = 8100;
  const auto flat = [](int w, int h) {
    std::vector<std::uint8_t> rgba(4 * static_cast<std::size_t>(w) * h);
    for (std::size_t k = 0; k < rgba.size(); k += 4) rgba[k] = 180, rgba[k + 1] = 90, rgba[k + 2] = 30, rgba[k + 3] = 255;
    return rgba;
  };
  std::vector<std::pair<std::string, Bytes>> files;
  writeShape(dir / "largest.png", side, side);
  writeShape(dir / "largest.jpg", side, side);
  files.emplace_back("largest-rle8.bmp", big::bmp8(side, side, true));
  files.emplace_back("largest.tga", big::tga24(8000, 8000, true));
  files.emplace_back("largest.tif", big::tiffOneStrip(8000, 8000));
  {
    Bytes gif;
    int error = 0;
    GifFileType* file = EGifOpen(&gif, appendTo, &error);
    ColorMapObject* map = GifMakeMapObject(2, nullptr);
    map->Colors[0] = {180, 90, 30}, map->Colors[1] = {20, 20, 200};
    EGifPutScreenDesc(file, side, side, 1, 0, map);
    EGifPutImageDesc(file, 0, 0, side, side, false, nullptr);
    std::vector<GifPixelType> line(side, 0);
    for (int y = 0; y < side; ++y) EGifPutLine(file, line.data(), side);
    EGifCloseFile(file, &error);
    GifFreeMapObject(map);
    files.emplace_back("largest.gif", std::move(gif));
  }
  {
    const auto rgba = flat(side, side);
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), side, side, 4 * side, &out);
    files.emplace_back("largest.webp", Bytes(out, out + n));
    WebPFree(out);
  }
  for (const auto& [name, bytes] : files) write(name, bytes);
  for (const char* name : {"largest.png", "largest.jpg", "largest-rle8.bmp", "largest.tga", "largest.tif",
                           "largest.gif", "largest.webp"}) {
    SCOPED_TRACE(name);
    ChildProcess child({program, "--seed", "1", "--frame", "1", "--output", (dir / "out.png").string(),
                        (dir / name).string()},
                       {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}}, dir.string(), false, true);
    const std::string said = child.readAll(120s);
    EXPECT_EQ(child.waitFor(10s), 0) << said;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.png")) << said;
    std::filesystem::remove(dir / "out.png");
    std::filesystem::remove(dir / name);
  }
}
#endif

#ifndef POURTRAIT_SANITIZED
TEST(Fence, TheMemoryLimitStopsADecoderThatAsksForMore) {
  // Under a sanitizer there is no address-space limit, so this runs in the plain build only.
  std::string error;
  decodeInChild(
      [](std::string&) {
        std::vector<std::vector<std::uint8_t>> hoard;
        for (;;) hoard.emplace_back(64u << 20, std::uint8_t{1});
        return RgbaPicture{};
      },
      {256u << 20, 20}, error);
  EXPECT_EQ(error, "decoding needed more than 256 MiB");
}
#endif

}  // namespace

// The picture server works ahead. A decoder of the tests' own stands for the
// real ones: each TGA here is one row whose width names it, and the decoder
// writes that name to a log (from the fenced child, so the log is a file) and
// gives a picture of 1 MiB filled with it.
namespace serving {

std::string logPath;
constexpr int slowName = 1;
constexpr std::size_t pictureBytes = 1u << 20;

RgbaPicture loggedDecoder(std::span<const std::uint8_t> bytes, PictureFormat, std::string&) {
  const int name = bytes[12] | bytes[13] << 8;
  if (name == slowName) std::this_thread::sleep_for(500ms);
  const std::string line = std::to_string(name) + "\n";
  const int log = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (log < 0 || write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(7);
  close(log);
  return RgbaPicture{512, 512, std::vector<std::uint8_t>(pictureBytes, static_cast<std::uint8_t>(name))};
}

std::filesystem::path tgaNamed(const std::filesystem::path& dir, int name) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(name), 0, 1, 0, 24, 0x20};
  b.resize(b.size() + 3 * static_cast<std::size_t>(name), 80);
  const auto path = dir / ("picture-" + std::to_string(name) + ".tga");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

// The names in the log, in the order decoded.
std::vector<int> logged() {
  std::vector<int> names;
  std::ifstream in(logPath);
  for (int name = 0; in >> name;) names.push_back(name);
  return names;
}

// Waits until the log holds at least `count` names (or a long while has passed).
std::vector<int> loggedAtLeast(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (logged().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  return logged();
}

class PictureServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = makeTestFolder("server");
    logPath = (dir / "decoded.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

}  // namespace serving

using serving::PictureServerTest;

// Two children at once and 3 MiB held ahead: of eight pictures asked for and
// not yet taken, no more are decoded than the next answer, three held and two
// in children waiting for room; once taken, all come back in the order asked,
// although the first took longest.
TEST_F(PictureServerTest, AnswersComeInTheOrderAskedWithinTheBoundOnWhatIsHeldAhead) {
  PictureServer server;
  std::string error;
  ASSERT_TRUE(server.start(error, {2, 3 * serving::pictureBytes, serving::loggedDecoder, {}, {}})) << error;
  for (int name = 1; name <= 8; ++name) ASSERT_TRUE(server.ask(serving::tgaNamed(dir, name), false));
  const std::vector<int> early = serving::loggedAtLeast(5);
  std::this_thread::sleep_for(700ms);  // time to decode more, were there room
  const std::vector<int> held = serving::logged();
  EXPECT_GE(held.size(), 5u);
  EXPECT_LE(held.size(), 1u + 3u + 2u);
  ASSERT_FALSE(early.empty());
  EXPECT_NE(early.front(), serving::slowName) << "the first picture is the slowest";
  for (int name = 1; name <= 8; ++name) {
    const LoadedPicture loaded = server.receive();
    ASSERT_EQ(loaded.error, "");
    ASSERT_EQ(loaded.picture.rgba.size(), serving::pictureBytes);
    EXPECT_EQ(loaded.picture.rgba.front(), name);
    EXPECT_EQ(loaded.picture.rgba.back(), name);
  }
  EXPECT_EQ(serving::logged().size(), 8u) << "each decoded once";
}

// The window's Tab list: foreseen pictures are decoded before they are asked
// for, each once, the foresight moving on with each ask; a file changed since
// it was read is read again; a picture that is not foreseen is answered too.
TEST_F(PictureServerTest, ForeseenPicturesAreDecodedAheadOnceAndAFileChangedSinceIsReadAgain) {
  PictureServer server;
  std::string error;
  ASSERT_TRUE(server.start(error, {2, 1ull << 30, serving::loggedDecoder, {}, {}})) << error;
  const std::vector<std::filesystem::path> list{serving::tgaNamed(dir, 2), serving::tgaNamed(dir, 3),
                                                serving::tgaNamed(dir, 4)};
  ASSERT_TRUE(server.foresee(list, 1, false));
  std::vector<int> decoded = serving::loggedAtLeast(2);
  std::sort(decoded.begin(), decoded.end());
  EXPECT_EQ(decoded, (std::vector<int>{3, 4})) << "the two after the one shown, before any ask";
  const auto times = [](int name) {
    const std::vector<int> names = serving::logged();
    return std::count(names.begin(), names.end(), name);
  };
  ASSERT_TRUE(server.ask(list[1], false));
  EXPECT_EQ(server.receive().picture.rgba.front(), 3);
  EXPECT_EQ(times(3), 1) << "answered with what was decoded ahead";
  // Now the two after 3: 4, already held, and 2.
  decoded = serving::loggedAtLeast(3);
  EXPECT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.back(), 2);
  ASSERT_TRUE(server.ask(list[2], false));
  EXPECT_EQ(server.receive().picture.rgba.front(), 4);
  EXPECT_EQ(times(4), 1);
  // Not foreseen: decoded when asked.
  ASSERT_TRUE(server.ask(serving::tgaNamed(dir, 9), false));
  EXPECT_EQ(server.receive().picture.rgba.front(), 9);
  // 2, decoded ahead, then changes under the same name.
  EXPECT_EQ(times(2), 1);
  std::filesystem::copy_file(serving::tgaNamed(dir, 7), list[0], std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(server.ask(list[0], false));
  EXPECT_EQ(server.receive().picture.rgba.front(), 7);
  EXPECT_EQ(times(2), 1);
  EXPECT_EQ(times(7), 1) << "the changed file read again";
}

// TIFFs of the kinds libtiff's RGBA reader refuses, written here with libtiff
// from known 8-bit values and read back pixel for pixel: 16-bit CMYK, and
// floating-point and 32-bit integer samples, grey, RGB, RGBA and CMYK, in
// strips and tiles, in one plane or one a sample.
namespace tiffKinds {

constexpr int w = 20, h = 18;  // two tiles of 16 across and down, the second ones partly filled

int target(int x, int y, int c) { return (x * 11 + y * 7 + c * 50) % 256; }

struct Kind {
  const char* name;
  std::uint16_t bits, format, photometric, samples;
  bool alpha = false, separate = false, tiled = false, deflate = false;
  double low = 0, high = 1;  // written as SMinSampleValue and SMaxSampleValue unless 0..1
};

// A float as half-precision bits (the values here are all normal or zero).
std::uint16_t toHalf(float v) {
  const std::uint16_t sign = v < 0 ? 0x8000 : 0;
  v = std::fabs(v);
  if (v == 0) return sign;
  int e = 0;
  const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
  auto mantissa = static_cast<std::uint32_t>(std::lround((m * 2 - 1) * 1024));
  if (mantissa == 1024) mantissa = 0, ++e;
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(e - 1 + 15) << 10) | mantissa);
}

// The sample that stands for 8-bit value t; below and above the range for the
// two pixels that test clamping.
void putSample(const Kind& k, int x, int y, int c, std::uint8_t* out) {
  const int t = target(x, y, c);
  const bool below = x == 0 && y == 0 && c == 0, above = x == 1 && y == 0 && c == 0;
  if (k.format == SAMPLEFORMAT_IEEEFP) {
    double v = k.low + t / 255.0 * (k.high - k.low);
    if (below) v = k.low - (k.high - k.low) / 2;
    if (above) v = k.high + (k.high - k.low) / 2;
    if (k.bits == 16) {
      const std::uint16_t half = toHalf(static_cast<float>(v));
      std::memcpy(out, &half, 2);
    } else if (k.bits == 32) {
      const auto f = static_cast<float>(v);
      std::memcpy(out, &f, 4);
    } else {
      std::memcpy(out, &v, 8);
    }
  } else if (k.bits == 16) {
    const auto v = static_cast<std::uint16_t>(t * 257);
    std::memcpy(out, &v, 2);
  } else if (k.format == SAMPLEFORMAT_INT) {
    const std::int32_t v = below ? -5 : t * 8421504;  // 8421504 is nearly 2^31 / 255
    std::memcpy(out, &v, 4);
  } else {
    const std::uint32_t v = static_cast<std::uint32_t>(t) * 0x01010101u;
    std::memcpy(out, &v, 4);
  }
}

// What the program must make of pixel (x, y).
std::array<int, 4> expected(const Kind& k, int x, int y) {
  const int colours = k.photometric == PHOTOMETRIC_RGB ? 3 : k.photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
  std::array<int, 5> s{};
  for (int c = 0; c < colours + (k.alpha ? 1 : 0); ++c) s[c] = target(x, y, c);
  const bool floating = k.format == SAMPLEFORMAT_IEEEFP;
  if (x == 0 && y == 0 && (floating || k.format == SAMPLEFORMAT_INT)) s[0] = 0;
  if (x == 1 && y == 0 && floating) s[0] = 255;
  const int a = k.alpha ? s[colours] : 255;
  if (colours == 4) {
    const int ink = 255 - s[3];
    return {ink * (255 - s[0]) / 255, ink * (255 - s[1]) / 255, ink * (255 - s[2]) / 255, a};
  }
  if (colours == 1) {
    const int g = k.photometric == PHOTOMETRIC_MINISWHITE ? 255 - s[0] : s[0];
    return {g, g, g, a};
  }
  return {s[0], s[1], s[2], a};
}

Bytes write(const Kind& k, const std::filesystem::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  const std::size_t bytes = k.bits / 8u, planes = k.separate ? k.samples : 1, perPlane = k.separate ? 1 : k.samples;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, k.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, k.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, k.format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, k.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, k.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, k.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  if (k.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
  if (k.alpha) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (k.low != 0 || k.high != 1) {
    TIFFSetField(tiff, TIFFTAG_SMINSAMPLEVALUE, k.low);
    TIFFSetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, k.high);
  }
  if (k.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
    std::vector<std::uint8_t> tile(16 * 16 * perPlane * bytes);
    for (std::size_t s = 0; s < planes; ++s)
      for (int y0 = 0; y0 < h; y0 += 16)
        for (int x0 = 0; x0 < w; x0 += 16) {
          std::fill(tile.begin(), tile.end(), 0);
          for (int y = y0; y < std::min(h, y0 + 16); ++y)
            for (int x = x0; x < std::min(w, x0 + 16); ++x)
              for (std::size_t c = 0; c < perPlane; ++c)
                putSample(k, x, y, static_cast<int>(s + c),
                          tile.data() + (((y - y0) * 16 + (x - x0)) * perPlane + c) * bytes);
          TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0,
                        static_cast<std::uint16_t>(s));
        }
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);
    std::vector<std::uint8_t> row(w * perPlane * bytes);
    for (std::size_t s = 0; s < planes; ++s)
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
          for (std::size_t c = 0; c < perPlane; ++c)
            putSample(k, x, y, static_cast<int>(s + c), row.data() + (x * perPlane + c) * bytes);
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s));
      }
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A float grey TIFF made by hand, its directory before its pixels, so that a
// cut in the pixels leaves a directory that promises more than the file holds.
Bytes directoryFirst() {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto le = [&](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  const std::uint32_t entries = 10, pixelsAt = 8 + 2 + 12 * entries + 4;
  le(entries, 2);
  const std::uint32_t fields[entries][3] = {
      {256, 4, w},        {257, 4, h}, {258, 3, 32}, {259, 3, 1},         {262, 3, 1},
      {273, 4, pixelsAt}, {277, 3, 1}, {278, 4, h},  {279, 4, w * h * 4}, {339, 3, SAMPLEFORMAT_IEEEFP}};
  for (const auto& f : fields) {
    le(f[0], 2), le(f[1], 2), le(1, 4);
    le(f[2], 4);
  }
  le(0, 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = static_cast<float>(target(x, y, 0)) / 255;
      std::uint8_t four[4];
      std::memcpy(four, &v, 4);
      b.insert(b.end(), four, four + 4);
    }
  return b;
}

}  // namespace tiffKinds

TEST(TiffKinds, WideSamplesAndSixteenBitCmykAreReadPixelForPixel) {
  using tiffKinds::Kind;
  const Kind kinds[] = {
      {"16-bit CMYK", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4},
      {"16-bit CMYK with alpha, deflated", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 5, true, false, false, true},
      {"32-bit float grey", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1},
      {"32-bit float grey over its own range", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1, false, false, false,
       false, -100, 300},
      {"32-bit float grey, zero white", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISWHITE, 1},
      {"32-bit float RGB", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 3},
      {"32-bit float RGBA", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 4, true},
      {"32-bit float RGB, a plane a sample", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 3, false, true},
      {"32-bit float RGB in deflated tiles", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 3, false, false, true, true},
      {"32-bit float CMYK in tiles, a plane a sample", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_SEPARATED, 4, false, true,
       true},
      {"16-bit float RGB", 16, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 3},
      {"64-bit float grey", 64, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1},
      {"32-bit integer grey", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1},
      {"32-bit integer RGBA, deflated", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, 4, true, false, false, true},
      {"32-bit signed grey", 32, SAMPLEFORMAT_INT, PHOTOMETRIC_MINISBLACK, 1},
      {"32-bit integer CMYK", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, 4},
  };
  const auto dir = makeTestFolder("tiff-kinds");
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes bytes = tiffKinds::write(k, dir / "kind.tif");
    std::string error;
    const RgbaPicture picture = decodePictureRgba(bytes, decodeAnyPicture, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(picture.width, tiffKinds::w);
    ASSERT_EQ(picture.height, tiffKinds::h);
    int wrong = 0;
    for (int y = 0; y < tiffKinds::h; ++y)
      for (int x = 0; x < tiffKinds::w; ++x) {
        const std::array<int, 4> want = tiffKinds::expected(k, x, y);
        for (int c = 0; c < 4; ++c) {
          const int got = picture.rgba[4 * (y * tiffKinds::w + x) + c];
          if (got != want[c] && ++wrong <= 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << ", not " << want[c];
        }
      }
    EXPECT_EQ(wrong, 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(TiffKinds, AKindNoReaderTakesIsSaidAsSuchAndACutFileStillAsTruncated) {
  const auto dir = makeTestFolder("tiff-refused");
  // 64-bit integers: neither libtiff's reader nor the program's own takes them.
  const Bytes wide =
      tiffKinds::write({"64-bit integer grey", 64, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISBLACK, 1}, dir / "wide.tif");
  std::string error;
  decodePictureRgba(wide, decodeAnyPicture, error);
  EXPECT_EQ(error.rfind("a kind of TIFF that cannot be read (", 0), 0u) << error;
  EXPECT_NE(error.find("64-bit"), std::string::npos) << error;
  // 16-bit signed CMYK: libtiff's reader gives up only once reading ("Sorry, can not handle image").
  const Bytes signedInks =
      tiffKinds::write({"16-bit signed CMYK", 16, SAMPLEFORMAT_INT, PHOTOMETRIC_SEPARATED, 4}, dir / "signed.tif");
  decodePictureRgba(signedInks, decodeAnyPicture, error);
  EXPECT_EQ(error.rfind("a kind of TIFF that cannot be read (Sorry", 0), 0u) << error;
  // Cut short, a kind that is read says so: the file's directory lost with its end,
  const Bytes whole =
      tiffKinds::write({"32-bit float RGB", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, 3}, dir / "float.tif");
  decodePictureRgba(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3)),
                    decodeAnyPicture, error);
  EXPECT_EQ(error.rfind("the TIFF is truncated or corrupt (", 0), 0u) << error;
  // or its pixels cut with the directory whole.
  const Bytes first = tiffKinds::directoryFirst();
  const RgbaPicture read = decodePictureRgba(first, decodeAnyPicture, error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(read.rgba[4 * 21], tiffKinds::target(1, 1, 0));
  decodePictureRgba(Bytes(first.begin(), first.end() - 200), decodeAnyPicture, error);
  EXPECT_EQ(error.rfind("the TIFF is truncated or corrupt (", 0), 0u) << error;
  std::filesystem::remove_all(dir);
}
