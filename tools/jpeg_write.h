// Writes JPEG files through libjpeg, for the tests and for making large test
// photos: RGB, grey or CMYK/YCCK pixels, progressive or arithmetic coding, and
// an EXIF orientation tag. Rows are produced one at a time, so a photo of any
// size takes little memory to write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

struct JpegSettings {
  int quality = 95;
  int orientation = 0;  // 1 to 8 writes an EXIF APP1 segment with it; 0 writes none
  enum class Colours { rgb, grey, cmyk, ycck } colours = Colours::rgb;
  bool adobeMarker = true;  // for CMYK and YCCK: Adobe's marker, whose files store ink inverted
  bool progressive = false;
  bool arithmetic = false;
};

// A minimal little-endian EXIF block holding only an orientation.
inline std::vector<std::uint8_t> exifWithOrientation(int orientation) {
  return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42,
          0,    8,    0,   0,   0,  // TIFF header, IFD 0 at 8
          1,    0,                  // one entry
          0x12, 0x01, 3,   0,   1, 0, 0,   0,   static_cast<std::uint8_t>(orientation),
          0,    0,    0,        // Orientation, SHORT
          0,    0,    0,   0};  // no next IFD
}

// `row(y, out)` fills one row: 3 bytes a pixel for RGB, 1 for grey, 4 (as
// stored in the file) for CMYK and YCCK.
inline std::vector<std::uint8_t> writeJpeg(int width, int height,
                                           const std::function<void(int y, std::uint8_t* out)>& row,
                                           const JpegSettings& settings = {}) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  using C = JpegSettings::Colours;
  const bool inks = settings.colours == C::cmyk || settings.colours == C::ycck;
  info.input_components = settings.colours == C::grey ? 1 : inks ? 4 : 3;
  info.in_color_space = settings.colours == C::grey ? JCS_GRAYSCALE : inks ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  if (settings.colours == C::ycck) jpeg_set_colorspace(&info, JCS_YCCK);
  if (inks) info.write_Adobe_marker = settings.adobeMarker ? TRUE : FALSE;
  jpeg_set_quality(&info, settings.quality, TRUE);
  if (settings.progressive) jpeg_simple_progression(&info);
  info.arith_code = settings.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&info, TRUE);
  if (settings.orientation != 0) {
    const auto exif = exifWithOrientation(settings.orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * static_cast<std::size_t>(info.input_components));
  while (info.next_scanline < info.image_height) {
    row(static_cast<int>(info.next_scanline), line.data());
    JSAMPROW rows[1] = {line.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}
