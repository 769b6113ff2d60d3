// Prints how a picture is framed: the covered region of the settled pile,
// every face found in the picture, the group framed together, the share of
// the disc that the picture shows, where each face lands, and whether the
// face search finds it again in the sharpest frame that the balls form.
//   framing_report [--scale K] SEED PICTURE...
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "faces.h"
#include "frame_pixels.h"
#include "framing.h"
#include "prerun.h"
#include "resize.h"
#include "shown_share.h"

namespace {

// The picture shrunk to `width` pixels wide (a box filter).
RgbaPicture thumbnail(const RgbaPicture& picture, int width) {
  const double k = static_cast<double>(width) / picture.width;
  const int height = static_cast<int>(picture.height * k);
  const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
  std::vector<std::uint8_t> rgb(3 * n), small(3 * static_cast<std::size_t>(width) * height);
  for (std::size_t q = 0; q < n; ++q) std::copy_n(picture.rgba.data() + 4 * q, 3, rgb.data() + 3 * q);
  resizePlaced(rgb.data(), picture.width, picture.height, small.data(), width, height, k, 0, 0);
  RgbaPicture out{width, height, std::vector<std::uint8_t>(4 * static_cast<std::size_t>(width) * height, 255)};
  for (std::size_t q = 0; q < small.size() / 3; ++q) std::copy_n(small.data() + 3 * q, 3, out.rgba.data() + 4 * q);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int scale = 1, first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--scale") == 0) scale = std::atoi(argv[2]), first = 3;
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: %s [--scale K] SEED PICTURE...\n", argv[0]);
    return 2;
  }
  configureScale(scale);
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[first], nullptr, 10));
  PreRunRecord record;
  PreRunControl control;
  control.record = &record;
  preparePour(SourceImage{}, seed, nullptr, &control);
  const CoveredRegion region = coveredRegionOf(record.finalState);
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
    const Placement p = framePicture(picture.width, picture.height, faces, region, {}, windowWidth, windowHeight);
    std::printf("  the picture shows on %.1f%% of the covered disc\n", 100 * shownShare(picture.width, picture.height, p, region));
    if (faces.empty()) continue;
    // The sharpest frame, coloured from the picture, searched again.
    recolorRecord({picture, {}, faces}, region, record);
    std::copy(record.finalState.begin(), record.finalState.end(), particles);
    activeCount = totalCount;
    FramePixels frame(windowWidth, windowHeight, PixelOrder::rgba);
    fillFrame(frame);
    RgbaPicture shown{frame.width, frame.height, std::vector<std::uint8_t>(4 * frame.pixels.size())};
    std::memcpy(shown.rgba.data(), frame.pixels.data(), shown.rgba.size());
    // Searched as it is, and as a thumbnail 320 px wide, where the balls
    // blur into the picture as they do for a viewer farther away.
    const std::vector<FaceBox> seen = findFaces(shown, problem);
    const std::vector<FaceBox> seenSmall = findFaces(thumbnail(shown, 320), problem);
    for (const FaceBox& f : faces) {
      const FaceBox at{f.x * p.scale - p.shiftX, f.y * p.scale - p.shiftY, f.width * p.scale, f.height * p.scale};
      const double cx = at.x + at.width / 2, cy = at.y + at.height / 2;
      const auto foundIn = [&](const std::vector<FaceBox>& boxes, double k) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const FaceBox& s) {
          return std::hypot((s.x + s.width / 2) / k - cx, (s.y + s.height / 2) / k - cy) < 0.35 * at.height &&
                 s.height / k > 0.6 * at.height && s.height / k < 1.6 * at.height;
        });
      };
      std::printf("  face %.0f x %.0f at (%.0f, %.0f): in the frame %.0f px high, %.0f%% of its height; centre %.2f R "
                  "from the region's; in the sharpest frame %s, in its thumbnail %s\n",
                  f.width, f.height, f.x, f.y, at.height, 100 * at.height / windowHeight,
                  std::hypot(cx - region.centerX, cy - region.centerY) / region.radius,
                  foundIn(seen, 1) ? "found" : "not found", foundIn(seenSmall, 320.0 / windowWidth) ? "found" : "not found");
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
