// Completeness: whether a JPEG or a TGA holds all the data it claims, so
// that a file cut short is refused instead of decoded with grey or black rows.
#include "picture.h"

#include "picture_bytes.h"

using namespace picture_bytes;

bool jpegIsComplete(Bytes b) {
  // Find the first scan; entropy-coded data never holds FF D9 (an FF there is
  // followed by 00 or a restart marker), so the first one after it ends the image.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) return false;
    if (b[at + 1] == 0xff) {
      ++at;
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    const std::uint32_t length = be(b, at + 2, 2);
    if (length < 2) return false;
    at += 2 + length;
    if (marker == 0xda) break;
  }
  for (; at + 1 < b.size(); ++at)
    if (b[at] == 0xff && b[at + 1] == 0xd9) return true;
  return false;
}

bool tgaIsComplete(Bytes b) {
  if (b.size() < 18) return false;
  const std::size_t idLength = b[0], type = b[2], depth = b[16];
  const std::size_t mapBytes = b[1] == 1 ? le(b, 5, 2) * ((b[7] + 7u) / 8) : 0;
  const std::size_t pixelBytes = (depth + 7) / 8;
  const std::uint64_t pixels = std::uint64_t{le(b, 12, 2)} * le(b, 14, 2);
  std::uint64_t at = 18 + idLength + mapBytes;
  if (type < 8) return at + pixels * pixelBytes <= b.size();
  // Run-length packets: a header byte, then one pixel repeated or up to 128 raw ones.
  for (std::uint64_t left = pixels; left > 0;) {
    if (at >= b.size()) return false;
    const std::uint8_t header = b[at++];
    const std::uint64_t count = (header & 0x7fu) + 1u;
    at += (header & 0x80) ? pixelBytes : count * pixelBytes;
    if (at > b.size()) return false;
    left -= std::min(left, count);
  }
  return true;
}
