// Prints how a picture is framed: the covered region of the settled pile,
// every face found in the picture, the group framed together, and where each
// face lands.
//   framing_report [--scale K] SEED PICTURE...
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "faces.h"
#include "framing.h"
#include "prerun.h"

int main(int argc, char** argv) {
  int scale = 1, first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--scale") == 0) scale = std::atoi(argv[2]), first = 3;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--scale K] SEED PICTURE...\n", argv[0]);
    return 2;
  }
  configureScale(scale);
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[first], nullptr, 10));
  preparePour(SourceImage{}, seed, nullptr);
  for (int f = 0; f < sharpestFrame; ++f) runTick();
  const CoveredRegion region = coveredRegionOfPool();
  std::printf("covered region: centre (%.1f, %.1f), radius %.1f of a %d x %d frame\n", region.centerX, region.centerY,
              region.radius, windowWidth, windowHeight);
  std::string problem;
  findFace(RgbaPicture{1, 1, {0, 0, 0, 255}}, problem);  // loads the cascades, which is not timed below
  for (int k = first + 1; k < argc; ++k) {
    std::string error;
    const RgbaPicture picture = readPicture(argv[k], decodeAnyPicture, error);
    if (!error.empty()) {
      std::printf("%s\n", error.c_str());
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<FaceBox> faces = findFaces(picture, problem);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s (%d x %d): %zu face%s (%.0f ms)%s\n", argv[k], picture.width, picture.height, faces.size(),
                faces.size() == 1 ? "" : "s", ms, problem.c_str());
    if (faces.empty()) continue;
    const Placement p = framePicture(picture.width, picture.height, faces, region, {}, windowWidth, windowHeight);
    for (const FaceBox& f : faces) {
      const double cx = (f.x + f.width / 2) * p.scale - p.shiftX, cy = (f.y + f.height / 2) * p.scale - p.shiftY;
      std::printf("  face %.0f x %.0f at (%.0f, %.0f): in the frame %.0f px high, %.0f%% of its height; centre %.2f R "
                  "from the region's\n",
                  f.width, f.height, f.x, f.y, f.height * p.scale, 100 * f.height * p.scale / windowHeight,
                  std::hypot(cx - region.centerX, cy - region.centerY) / region.radius);
    }
    const std::vector<FaceBox> group = groupOf(faces);
    if (group.size() > 1) {
      const FaceBox box = groupBox(group);
      std::printf("  group of %zu: box %.0f x %.0f at (%.0f, %.0f)\n", group.size(), box.width, box.height, box.x,
                  box.y);
    }
  }
  return 0;
}
