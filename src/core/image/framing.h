// Where a picture goes in the frame, decided after the pre-run from where the
// pile actually settled.
//
// The pile never fills the container's disc evenly: its surface settles
// tilted, so a segment near the top stays bare, and at the larger scales the
// top of the disc is sparse. So the framing works from the covered region,
// the pixels of the pile that the balls' squares form once the balls stand
// where they were coloured (the seams and holes between squares count as
// pile, the spray of loose balls above it does not: see pileWindow): its
// centre is the centroid of those pixels, and its radius that of the largest
// disc about the centre that is at least 95% pile. Everything here is plain arithmetic on sizes and boxes; nothing
// decodes, draws or detects.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "picture.h"
#include "source_image.h"

// A ball's square on the frame: columns x..x+side-1, rows y..y+side-1.
struct Square {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t side = 0;
};

struct CoveredRegion {
  double centerX = 0;
  double centerY = 0;
  double radius = 0;  // 0 when nothing is covered
};

// A face found in the picture, in the picture's own pixels (top-left origin).
struct FaceBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class FitMode {
  automatic,  // the disc covered: around the face if one is found, else centred
  cover,      // the frame covered, centred, overflow cut: the covered region is ignored
  contain,    // the whole picture inside the covered region's disc
};

struct FramingOptions {
  FitMode fit = FitMode::automatic;
  // A point of the picture, as fractions of its width and height, placed at
  // the covered region's centre at the scale cover gives.
  std::optional<double> focusX;
  std::optional<double> focusY;
  double zoom = 1.0;  // times the size the fit gives
};

// The picture's placement: frame = picture * scale - shift, in pixels.
// `cover` marks today's plain covering framing, which placePicture renders
// through fitPicture exactly. `regionTooSmall` says that the framing asked
// for needed the covered region, which was too small to frame on, so the
// picture covers the frame instead: the edges tell the user.
struct Placement {
  double scale = 1.0;
  double shiftX = 0.0;
  double shiftY = 0.0;
  bool cover = false;
  bool regionTooSmall = false;
};

// Half the side of the square over which a pixel counts as pile when at
// least half of it is covered (25 x 25 pixels): wider than the holes a moving
// pile leaves, narrower than the bare segment at its top. Measured on the
// piles of seeds 1 to 10 at every scale: from 10 to 12 the radius found
// changes by at most 2 px, and at scales 1 and 2 it is within 1.5 px of a
// mask that fills only one-pixel seams.
inline constexpr int pileWindow = 12;

// A covered region with a radius below this share of the frame's height is
// no region to frame on.
inline constexpr double minRegionShare = 0.1;

// The face box's height as a share of the covered disc's diameter, at least:
// the head with its hair and chin, and the shoulders below, inside the
// circle. A photo that would not then cover the disc is framed larger.
inline constexpr double portraitFaceShare = 0.36;

// The face's box as the detector gives it (about brows to chin), grown by
// this share of its size on every side, always lies inside the disc.
inline constexpr double faceMargin = 0.1;

// A group's box reaches this share of its largest face's height above the
// faces (the hair) and below them (the chin and neck).
inline constexpr double groupHairRoom = 0.45;
inline constexpr double groupChinRoom = 0.2;

// A group framed together keeps its largest face at least this share of the
// disc's diameter high; smaller, the largest face is framed alone.
inline constexpr double smallestGroupFace = 1.0 / 8;

// The covered region of a set of squares on a width x height frame; squares
// are clipped to the frame, and those wholly off it are left out.
CoveredRegion measureCoveredRegion(std::span<const Square> squares, std::int32_t width, std::int32_t height);

// The faces of a group that are framed together: every face at least half
// the largest one's height, largest first; one face when that is all there
// is, none without faces.
std::vector<FaceBox> groupOf(std::span<const FaceBox> faces);

// The box that frames a group: the union of its faces' boxes, with room above
// for the hair and below for the chin.
FaceBox groupBox(std::span<const FaceBox> group);

// The placement of a pictureWidth x pictureHeight picture on a frameWidth x
// frameHeight frame. `faces` (largest first) are used only by
// FitMode::automatic without a focus: a group of them is framed as one face
// would be, unless that would make the largest face smaller than an eighth
// of the disc's diameter, when the largest is framed alone. Where the framing needs the region and it is degenerate (a radius
// below minRegionShare of the frame's height), the picture covers the frame,
// zoomed as asked, and the placement says regionTooSmall.
Placement framePicture(std::int32_t pictureWidth, std::int32_t pictureHeight, std::span<const FaceBox> faces,
                       const CoveredRegion& region, const FramingOptions& options, std::int32_t frameWidth,
                       std::int32_t frameHeight);

// The picture rendered at its placement into a frame-sized SourceImage:
// blended over the background (25, 25, 25) and resampled (a box filter when
// shrinking, Catmull-Rom when enlarging); frame pixels that the picture does
// not reach show the background. A cover placement gives exactly fitPicture.
SourceImage placePicture(const RgbaPicture& picture, const Placement& placement, std::int32_t frameWidth,
                         std::int32_t frameHeight);
