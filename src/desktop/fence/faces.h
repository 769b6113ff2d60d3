// Finding the face in a photo, at the desktop edge: OpenCV's cascade
// detector with the frontal-face cascades that opencv-data ships. The core
// takes the face box it finds and frames the picture around it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framing.h"
#include "picture.h"

// Every clear frontal face of the picture at least half the largest one's
// size, largest first, in its own pixels: the faces a group is framed on.
// The same strictness as findFace for each.
std::vector<FaceBox> findFaces(const RgbaPicture& picture, std::string& problem);

// The largest clear frontal face of the picture, in its own pixels, or none.
// Strict: a face must be found by two cascades trained apart (LBP, then Haar
// around each candidate), so that a pattern is not taken for one. Works on a
// grey copy of at most 1000 pixels on its longer side and about
// 600 on its shorter one (a wide panorama gets a longer copy), and finds
// faces down to about 5% of the picture's shorter side. Deterministic: one thread, the same box for the same pixels.
// Sets `problem` (and returns none) when the cascades cannot be loaded.
std::optional<FaceBox> findFace(const RgbaPicture& picture, std::string& problem);
