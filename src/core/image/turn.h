// Turning a grey picture about its centre by a whole number of degrees, in
// integer arithmetic: the face search looks for leaning heads in turned
// copies, and the desktop and the page (this file compiled to WebAssembly)
// must search the same pixels, which OpenCV's and OpenCV.js's own turns do
// not promise.
//
// The turn, exactly: the sine and cosine of the angle are rounded to
// sixteenth-sixteen fixed point (turnOf). The copy's pixel (x, y) shows the
// picture at the point R (x + 0.5 - outWidth / 2, y + 0.5 - outHeight / 2)
// from the picture's centre, R the turn back (x' = c x + s y, y' = -s x + c y),
// the point taken to 1/131072 of a pixel exactly. It is sampled bilinearly
// from the four pixels around it with weights in 1/256ths (the point's
// fraction cut to them), rounded half up; a tap beyond the picture takes
// the nearest edge pixel, so that the corners the picture leaves empty
// repeat its edges, as the search's padded copy does.
#pragma once

#include <cstdint>

// The angles a turn takes, either way.
inline constexpr int mostTurnDegrees = 90;

// A turn by `degrees`, clockwise as the picture is shown (its rows top
// down) for positive ones: a head leaning anticlockwise by that much stands
// upright in the copy. Its sine and cosine in 1/65536ths, from a series in
// plain double arithmetic, so the same on every build. `degrees` is clamped
// to +-mostTurnDegrees.
struct Turn {
  int degrees = 0;
  std::int32_t cosine = 65536;
  std::int32_t sine = 0;
};
Turn turnOf(int degrees);

// The size of a copy that holds all of a width x height picture turned by
// `degrees`: its bounding box, rounded up to whole pixels.
void turnedSize(int degrees, std::int32_t width, std::int32_t height, std::int32_t& outWidth, std::int32_t& outHeight);

// Writes `grey` (width x height, one byte a pixel, rows top down) turned by
// `degrees` about its centre into `out`, outWidth x outHeight, centred on it.
void turnGrey(const std::uint8_t* grey, std::int32_t width, std::int32_t height, int degrees, std::uint8_t* out,
              std::int32_t outWidth, std::int32_t outHeight);

// Where a point of such a copy (in its pixels, continuous: pixel (x, y)
// covers [x, x + 1) x [y, y + 1)) lies in the picture: the same turn back,
// in doubles.
struct TurnedPoint {
  double x = 0;
  double y = 0;
};
TurnedPoint turnedBack(int degrees, std::int32_t width, std::int32_t height, std::int32_t outWidth,
                       std::int32_t outHeight, double x, double y);

// Writes `grey` (width x height) halved into `out`, width / 2 x height / 2
// (rounded down; an odd last row or column is left out): each pixel the mean
// of a 2 x 2 square, rounded half up. The copy's (x, y) is the picture's
// (2x, 2y), exactly.
void halveGrey(const std::uint8_t* grey, std::int32_t width, std::int32_t height, std::uint8_t* out);
