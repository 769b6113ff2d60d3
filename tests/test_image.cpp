// The picture reader on files built in memory, and the colour lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "bmp_write.h"
#include "picture.h"
#include "source_image.h"

namespace {

// A pattern that tells every pixel apart: its colour encodes its place.
BmpPixel pattern(int col, int rowFromTop) {
  // Red and green hold the low bytes of column and row, blue the high bits of both: column 639,
  // row 479 gives red 127, green 223 and blue 2 | 1 << 4 = 18. Places stay distinct while both
  // numbers are below 4096, because each high part then fits in four bits.
  return {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(rowFromTop),
          static_cast<std::uint8_t>((col >> 8) | ((rowFromTop >> 8) << 4))};
}

// Expected lookup results come from the same function that fills the files, so a wrong row, column
// or channel order shows up as a different colour. The row counts from the top, as in pattern.
Color patternColor(int col, int rowFromTop) {
  const BmpPixel p = pattern(col, rowFromTop);
  return {p.red, p.green, p.blue};
}

SourceImage parse(const std::vector<std::uint8_t>& bytes, std::string& error) { return parseSourceImage(bytes, error); }

// A row holds 3 * width bytes before padding. For 641 that is 1923, one short of 1924; for 643 it
// is 1929, three short of 1932.
TEST(RowPadding, FillsRowsToAMultipleOfFour) {
  EXPECT_EQ(rowPaddingFor(640), 0);
  EXPECT_EQ(rowPaddingFor(641), 1);
  EXPECT_EQ(rowPaddingFor(642), 2);
  EXPECT_EQ(rowPaddingFor(643), 3);
  EXPECT_EQ(rowPaddingFor(644), 0);
}

TEST(Reader, LoadsEveryPaddingAndHeaderVersionWithItsOwnPixels) {
  // The widths run through the four padding amounts, 0 to 3. The negative height stores rows
  // top-down, and 481 is one row taller than the 480-row window.
  for (const std::int32_t width : {640, 641, 642, 643}) {
    for (const std::uint32_t infoSize : {40u, 108u, 124u}) {
      for (const std::int32_t height : {480, 481, -480}) {
        SCOPED_TRACE("width " + std::to_string(width) + ", info header " + std::to_string(infoSize) + ", height " +
                     std::to_string(height));
        // Starting from a non-empty text proves that a successful read clears the message, not
        // just that it leaves it alone.
        std::string error = "unset";
        const SourceImage image = parse(writeBmp({width, height, infoSize}, pattern), error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, std::abs(height));
        EXPECT_EQ(image.rowPadding, rowPaddingFor(width));
        // The stored size counts the padding: 641 x 480 needs (1923 + 1) * 480 = 923520 bytes.
        // This is an ASSERT so that the lookups below don't run on an array of the wrong size.
        ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(3 * width + image.rowPadding) * std::abs(height));
        // Corners and a middle pixel, through the lookup: window y = 480 - bottom-up row.
        const int h = std::abs(height);
        // Rows are chosen from the bottom because the window's y is tied to the picture's bottom
        // row. With h = 481, row h - 480 = 1 is bottom-up row 479, looked up at y = 1; row 0 lies
        // above the window and is not probed.
        for (const auto& [col, rowFromTop] : {std::pair{0, h - 1}, std::pair{width - 1, h - 1}, std::pair{0, h - 480},
                                              std::pair{width - 1, h - 479}, std::pair{321, h - 240}}) {
          const int bottomUp = h - 1 - rowFromTop;
          // The half pixel puts x in the middle of the column, so the result doesn't hang on
          // rounding at a column's edge.
          EXPECT_EQ(colorAt(image, col + 0.5f, 480.0f - bottomUp), patternColor(col, rowFromTop))
              << "column " << col << ", row from top " << rowFromTop;
        }
      }
    }
  }
}

// Corrupts a valid 640 x 480 file.
std::vector<std::uint8_t> goodFile() { return writeBmp({}, pattern); }

// Takes the file by value and returns the changed copy, so calls can be nested to alter two
// fields. The offsets used below are those of the BMP headers: 10 pixel offset, 14 info header
// size, 18 width, 22 height, 28 bits per pixel, 30 compression.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> b, std::size_t at, std::uint32_t value, int bytes = 4) {
  putLe(b, at, value, bytes);
  return b;
}

// Owns its bytes, so each case is a complete file independent of the others.
struct BadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reason;  // part of the message
};

TEST(Reader, RefusesBadFilesWithAReason) {
  auto truncated = [](std::vector<std::uint8_t> b, std::size_t size) {
    b.resize(size);
    return b;
  };
  auto signature = goodFile();
  signature[1] = 'A';
  // A good file is 54 + 640 * 3 * 480 = 921654 bytes, so the cut-short case lacks exactly one
  // byte, and a pixel offset of 921600 leaves only 54 bytes for the pixels. Bits per pixel is a
  // two-byte field: a four-byte write at 28 would also overwrite the compression at 30. Width
  // 0x55555556 times 3 is 0x100000002, which wraps to 2 in 32 bits, and 0x80000000 is a height
  // whose negation does not fit in 32 bits.
  const BadCase cases[] = {
      {"empty", {}, "too short to be a BMP"},
      {"one byte", {'B'}, "too short to be a BMP"},
      {"not BM", signature, "does not start with \"BM\""},
      {"PNG bytes", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, "does not start with \"BM\""},
      {"cut inside the file header", truncated(goodFile(), 10), "shorter than its file header"},
      {"cut inside the info header", truncated(goodFile(), 40), "shorter than its info header"},
      {"core header (12 bytes)", with(goodFile(), 14, 12), "not a BITMAPINFOHEADER or a later version"},
      {"zero header size", with(goodFile(), 14, 0), "not a BITMAPINFOHEADER or a later version"},
      {"32 bits per pixel", with(goodFile(), 28, 32, 2), "not a 24-bit uncompressed BMP"},
      {"8 bits per pixel", with(goodFile(), 28, 8, 2), "not a 24-bit uncompressed BMP"},
      {"RLE compressed", with(goodFile(), 30, 1), "not a 24-bit uncompressed BMP"},
      {"bitfields", with(goodFile(), 30, 3), "not a 24-bit uncompressed BMP"},
      {"zero width", with(goodFile(), 18, 0), "has no pixels"},
      {"zero height", with(goodFile(), 22, 0), "has no pixels"},
      {"negative width", with(goodFile(), 18, static_cast<std::uint32_t>(-640)), "has no pixels"},
      {"pixel array cut short", truncated(goodFile(), 54 + 640 * 3 * 480 - 1), "shorter than its header says"},
      {"only the headers", truncated(goodFile(), 54), "shorter than its header says"},
      {"pixel offset past the end", with(goodFile(), 10, 0xffffffffu), "shorter than its header says"},
      {"pixel offset near the end", with(goodFile(), 10, 640 * 3 * 480), "shorter than its header says"},
      // Sizes whose products overflow 32 or even naive 64-bit arithmetic.
      {"huge width", with(goodFile(), 18, 0x7fffffffu), "shorter than its header says"},
      {"huge height", with(goodFile(), 22, 0x7fffffffu), "shorter than its header says"},
      {"most negative height", with(goodFile(), 22, 0x80000000u), "shorter than its header says"},
      {"huge width and height", with(with(goodFile(), 18, 0x7fffffffu), 22, 0x80000001u),
       "shorter than its header says"},
      {"width with 3 * width past 2^32", with(goodFile(), 18, 0x55555556u), "shorter than its header says"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const SourceImage image = parseSourceImage(c.bytes, error);
    // Searching for a part of the message leaves its other wording free to change. A reader that
    // reported nothing would fail here too, as the string starts empty.
    EXPECT_NE(error.find(c.reason), std::string::npos) << "message: " << error;
    // A refused file must leave no partly filled pixels behind.
    EXPECT_TRUE(image.pixels.empty());
    // An image that failed to load is still safe to look up.
    EXPECT_EQ(colorAt(image, 320, 240), Color{});
  }
}

TEST(Reader, ExtraBytesAfterThePixelArrayAreIgnored) {
  // Both changes leave the headers' sizes and pixel offset intact, so the result must still be
  // exactly 640 * 3 * 480 bytes, without the 100 extra ones.
  auto bytes = goodFile();
  bytes.resize(bytes.size() + 100, 0xab);
  putLe(bytes, 2, 12345, 4);  // a wrong bfSize is not used either
  std::string error;
  const SourceImage image = parseSourceImage(bytes, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(image.pixels.size(), 640u * 3 * 480);
}

TEST(Lookup, RowsColumnsAndChannels) {
  std::string error;
  const SourceImage image = parse(writeBmp({}, pattern), error);
  ASSERT_EQ(error, "");
  // The expected row is given bottom-up, the way the lookup derives it from y; 479 - bottomUp
  // turns it into the row from the top that patternColor wants.
  struct Case {
    float px, py;
    int col, bottomUp;
  };
  const Case cases[] = {
      {19.9f, 9.5f, 19, 470},    // 480 - 9.5 = 470.5 -> 470
      {320.0f, 479.0f, 320, 1},  // 480 - 479 = 1
      {320.0f, 470.0f, 320, 10}, {0.0f, 480.0f, 0, 0}, {639.99f, 0.5f, 639, 479},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorAt(image, c.px, c.py), patternColor(c.col, 479 - c.bottomUp)) << c.px << ", " << c.py;
  }
}

TEST(Lookup, StoredBytesAreBlueGreenRed) {
  const auto bytes = writeBmp({}, [](int, int) { return BmpPixel{30, 20, 10}; });
  // The pixels start at 54, after a 14-byte file header and a 40-byte info header.
  EXPECT_EQ(bytes[54], 10);  // blue first in the file
  std::string error;
  const SourceImage image = parseSourceImage(bytes, error);
  EXPECT_EQ(colorAt(image, 100, 100), (Color{30, 20, 10}));
}

TEST(Lookup, EveryChannelValueSurvivesTheConversion) {
  // Columns 0 to 255 run through the byte values, with green falling as red and blue rise. Rows
  // don't matter, so the loop below can look along a single one.
  const auto bytes = writeBmp({}, [](int col, int) {
    const auto v = static_cast<std::uint8_t>(col % 256);
    return BmpPixel{v, static_cast<std::uint8_t>(255 - v), v};
  });
  std::string error;
  const SourceImage image = parseSourceImage(bytes, error);
  for (int v = 0; v < 256; ++v) {
    const auto c = static_cast<std::uint8_t>(v);
    EXPECT_EQ(colorAt(image, static_cast<float>(v), 200), (Color{c, static_cast<std::uint8_t>(255 - v), c})) << v;
  }
}

TEST(Lookup, PositionsOffThePictureStayInsideItsPixels) {
  std::string error;
  const SourceImage image = parse(writeBmp({}, pattern), error);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float px, py;
    int col, bottomUp;
  };
  // Columns are held to 0..639 and bottom-up rows to 0..479: y = -5 gives 485, held to 479, and y
  // = 481 gives -1, held to 0. NaN must land on column 0, row 0. Converting a float that is out of
  // range, infinite or NaN to an integer is undefined in C++, so the limits have to act before the
  // conversion.
  const Case cases[] = {
      {-1, 240, 0, 240},  {-1e30f, 240, 0, 240}, {640, 240, 639, 240},  {1e30f, 240, 639, 240}, {320, -5, 320, 479},
      {320, 481, 320, 0}, {320, 1e9f, 320, 0},   {inf, -inf, 639, 479}, {nan, nan, 0, 0},       {-inf, inf, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colorAt(image, c.px, c.py), patternColor(c.col, 479 - c.bottomUp)) << c.px << ", " << c.py;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("pourtrait-image-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  // Runs after a failed ASSERT as well, so the next test in this process starts with an empty
  // directory.
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// The picture loader without SDL: a decoder that must not be reached unless
// the sniffed header allows it.
int decoderCalls = 0;
RgbaPicture refusingDecoder(std::span<const std::uint8_t>, PictureFormat, std::string& error) {
  ++decoderCalls;
  // This text is expected in parentheses at the end of the message for a damaged BMP.
  error = "no decoder here";
  return {};
}

TEST_F(FileTest, LoadsAFileAndNamesTheFileInEveryFailure) {
  const auto good = dir / "good.bmp";
  const auto bytes = goodFile();
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // loadPicture opens it.
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string error;
  const SourceImage image = loadPicture(good, refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "");
  // y = 475 is bottom-up row 480 - 475 = 5, which is row 479 - 5 = 474 from the top.
  EXPECT_EQ(colorAt(image, 5, 475), patternColor(5, 474));

  const auto bad = dir / "bad.bmp";
  // The signature is right but the twelve bytes end inside the file header, so this is recognised
  // as a BMP and then fails, unlike a file of unknown type.
  std::ofstream(bad, std::ios::binary) << "BMnot really";
  loadPicture(bad, refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "cannot use picture " + bad.string() + ": the BMP is truncated or corrupt (no decoder here)");

  loadPicture(dir / "missing.bmp", refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "cannot read picture " + (dir / "missing.bmp").string() + ": no such file");

  loadPicture(dir, refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "cannot read picture " + dir.string() + ": it is a directory");
}

TEST_F(FileTest, DefaultPictureIsLookedForInEachPlaceAndTheMessageSaysWhere) {
  const auto bytes = goodFile();
  const auto beside = dir / "bin" / "resources" / "source.bmp";
  std::filesystem::create_directories(beside.parent_path());
  // The list is built from the program's directory without regard to what exists: source.bmp is
  // never written there, yet its path is expected. The third place hangs off that directory's
  // parent.
  const auto candidates = defaultPictureCandidates(dir / "bin");
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], sourceImagePath());
  EXPECT_EQ(candidates[1], beside);
  EXPECT_EQ(candidates[2], dir / "share" / "pourtrait" / "source.bmp");

  // None there: the first is named, with where else the program looked.
  const std::vector<std::filesystem::path> absent{dir / "a.bmp", dir / "b.bmp", dir / "c.bmp"};
  std::string error;
  loadDefaultPicture(absent, refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "cannot read picture " + absent[0].string() + ": no such file; also looked for " +
                       absent[1].string() + " and " + absent[2].string());

  // The first that exists is used.
  std::ofstream(absent[1], std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The first path is still missing, so the search has to go past it without leaving an error
  // behind.
  const SourceImage image = loadDefaultPicture(absent, refusingDecoder, 640, 480, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(colorAt(image, 5, 475), patternColor(5, 474));
}

TEST(Paths, PictureIsUnderResources) {
  EXPECT_EQ(sourceImagePath(), std::filesystem::path("resources") / "source.bmp");
}

}  // namespace
