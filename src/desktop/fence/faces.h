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
// The same strictness as findFace for each, heads that lean included.
std::vector<FaceBox> findFaces(const RgbaPicture& picture, std::string& problem);

// findFaces without the turned copies: the upright faces alone, as the
// search was before it looked for leaning heads (to compare it with).
std::vector<FaceBox> findUprightFaces(const RgbaPicture& picture, std::string& problem);

// The largest clear frontal face of the picture, in its own pixels, or none.
// Strict: a face must be found by two cascades trained apart (LBP, then Haar
// around each candidate), so that a pattern is not taken for one. Works on a
// grey copy of at most 1000 pixels on its longer side and about
// 600 on its shorter one (a wide panorama gets a longer copy), and finds
// faces down to about 5% of the picture's shorter side. Heads that lean by
// up to about 30 degrees either way (28 to 36 on the test photos, where the
// upright copy alone finds 8 to 18) are found in copies turned by the
// parameters' angles (resources/face_search.json, "turns"), halved, so
// those down to about 10% of the shorter side; each counts as an upright box
// of the size found about its centre turned back. Deterministic: one thread,
// the same box for the same pixels. Sets `problem` (and returns none) when
// the cascades cannot be loaded.
std::optional<FaceBox> findFace(const RgbaPicture& picture, std::string& problem);
