// Writes the fuzzer's seed corpus: a few valid and malformed pictures made
// with the tests' BMP writer.
//   make_fuzz_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_write.h"

namespace {

BmpPixel stripes(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>((x / 64 + y / 48) * 25)};
}

bool save(const std::string& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const auto good = writeBmp({}, stripes);
  auto truncated = good;
  truncated.resize(5000);
  auto headerOnly = writeBmp({}, stripes);
  headerOnly.resize(54);
  putLe(headerOnly, 28, 32, 2);  // 32 bits per pixel
  auto huge = writeBmp({}, stripes);
  huge.resize(64);
  putLe(huge, 18, 0x7fffffffu, 4);
  putLe(huge, 22, 0x80000000u, 4);
  auto coreHeader = writeBmp({}, stripes);
  coreHeader.resize(200);
  putLe(coreHeader, 14, 12, 4);
  bool ok = save(dir, "good-640x480.bmp", good) &&
            save(dir, "good-643x480-v5-top-down.bmp", writeBmp({643, -480, 124}, stripes)) &&
            save(dir, "truncated-pixels.bmp", truncated) && save(dir, "32-bit-header-only.bmp", headerOnly) &&
            save(dir, "huge-size-fields.bmp", huge) && save(dir, "core-header.bmp", coreHeader);
  if (!ok) std::fprintf(stderr, "cannot write to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
