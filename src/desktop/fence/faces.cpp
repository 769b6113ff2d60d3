#include "faces.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vector>

#include "face_search.h"
#include "turn.h"

#ifndef POURTRAIT_CASCADE_DIR
#define POURTRAIT_CASCADE_DIR "/usr/share/opencv4"
#endif

namespace {

// The parameters are in resources/face_search.json, which the page's search
// reads too. The LBP cascade finds candidates quickly; two Haar cascades,
// trained apart, must each confirm a candidate, looking only around it, with
// at least confirmingVotes overlapping detections: on the test photos a face
// gave 27 to 60 of them, a crowd or a shirt that passed the finder 2 to 8.
using namespace faceSearch;

// The side of the cascades' window, the smallest face they find.
constexpr int faceWindow = faceSearch::window;

// The copy searched: a face of 5% of the shorter side must still fill the
// cascades' 24-pixel window with room to spare, so the shorter side is about
// 600 pixels, and the longer one at most 1000 unless that would leave the
// shorter one under 480 (a wide panorama), and never over 1600.
double searchShrink(int width, int height) {
  const double shorter = std::min(width, height), longer = std::max(width, height);
  double shrink = std::min(copyShorterSide / shorter, copyLongerSide / longer);
  shrink = std::max(shrink, std::min(copyLeastShorterSide / shorter, copyMostLongerSide / longer));
  return std::min(1.0, shrink);
}

struct Cascades {
  cv::CascadeClassifier finding, confirming[2];
  std::string problem;
  Cascades() {
    const std::filesystem::path dir = POURTRAIT_CASCADE_DIR;
    for (auto [classifier, name] :
         {std::pair{&finding, findingCascade}, std::pair{&confirming[0], confirmingCascades[0]},
          std::pair{&confirming[1], confirmingCascades[1]}}) {
      const std::string path = (dir / name).lexically_normal().string();
      if (!classifier->load(path)) problem = "cannot load the face detector's cascade " + path;
    }
  }
};

double overlap(const cv::Rect& a, const cv::Rect& b) {
  const double common = (a & b).area();
  return common / std::min(a.area(), b.area());
}

// Whether both confirming cascades find a face of about the candidate's size
// where the finding one found it, each with enough votes.
bool confirmed(Cascades& cascades, const cv::Mat& grey, const cv::Rect& candidate) {
  const int margin = candidate.width / 2;
  const cv::Rect around = cv::Rect(candidate.x - margin, candidate.y - margin, candidate.width + 2 * margin,
                                   candidate.height + 2 * margin) &
                          cv::Rect(0, 0, grey.cols, grey.rows);
  // A small candidate is enlarged, so that the Haar features have pixels to work on.
  const double enlarge = std::max(1.0, confirmingEnlargeTo / candidate.width);
  cv::Mat crop = grey(around);
  if (enlarge > 1.0) cv::resize(crop, crop, cv::Size(), enlarge, enlarge, cv::INTER_LINEAR);
  const int side = static_cast<int>(candidate.width * enlarge);
  for (cv::CascadeClassifier& cascade : cascades.confirming) {
    std::vector<cv::Rect> found;
    std::vector<int> votes;
    const int least = side * confirmingSmallestTenths / 10, most = side * confirmingLargestTenths / 10;
    cascade.detectMultiScale(crop, found, votes, confirmingScaleFactor, 1, 0, cv::Size(least, least),
                             cv::Size(most, most));
    bool agreed = false;
    for (std::size_t k = 0; k < found.size() && !agreed; ++k) {
      const cv::Rect& r = found[k];
      const cv::Rect back(around.x + static_cast<int>(r.x / enlarge), around.y + static_cast<int>(r.y / enlarge),
                          static_cast<int>(r.width / enlarge), static_cast<int>(r.height / enlarge));
      agreed = votes[k] >= confirmingVotes && overlap(candidate, back) > confirmingOverlap;
    }
    if (!agreed) return false;
  }
  return true;
}

// The candidates of the finding cascade that both confirming ones agree on,
// in `grey`'s pixels, largest first: the largest, and with `all` every other
// one at least half its width that overlaps none taken before it. A
// candidate that `known` says is a face found already is passed over
// unconfirmed.
template <typename Known>
std::vector<cv::Rect> confirmedFaces(Cascades& cascades, const cv::Mat& grey, int smallest, bool all, Known known) {
  std::vector<cv::Rect> candidates, faces;
  cascades.finding.detectMultiScale(grey, candidates, findingScaleFactor, 1, 0, cv::Size(smallest, smallest));
  std::sort(candidates.begin(), candidates.end(), [](const cv::Rect& a, const cv::Rect& b) {
    return a.area() != b.area() ? a.area() > b.area() : std::pair(a.y, a.x) < std::pair(b.y, b.x);
  });
  for (const cv::Rect& face : candidates) {
    if (!faces.empty() && (!all || 2 * face.width < faces.front().width)) break;
    if (known(face)) continue;
    const bool apart = std::none_of(faces.begin(), faces.end(), [&](const cv::Rect& f) { return (f & face).area() > 0; });
    if (apart && confirmed(cascades, grey, face)) faces.push_back(face);
  }
  return faces;
}

std::vector<cv::Rect> confirmedFaces(Cascades& cascades, const cv::Mat& grey, int smallest, bool all) {
  return confirmedFaces(cascades, grey, smallest, all, [](const cv::Rect&) { return false; });
}

// A face in the grey copy's pixels; from a turned copy, not whole pixels.
struct Found {
  double x, y, width, height;
};

// Whether two faces are one: their centres within half the smaller one's
// size (squared, so that every build and the page compare the same doubles).
bool sameFace(const Found& a, const Found& b) {
  const double dx = (a.x + a.width / 2) - (b.x + b.width / 2), dy = (a.y + a.height / 2) - (b.y + b.height / 2);
  const double half = std::min(a.width, b.width) / 2;
  return dx * dx + dy * dy < half * half;
}

// The faces of heads that lean: the grey copy (halved, when the parameters
// say so) turned by each of the parameters' angles and searched as the
// upright copy is. Each face found there is an upright box of its size about
// its centre turned back into the grey copy, and is added to `faces` unless
// it is one of them already (so the upright one, or an earlier turn's, wins).
void addLeaningFaces(Cascades& cascades, const cv::Mat& grey, bool all, std::vector<Found>& faces) {
  cv::Mat source = grey;
  const double enlarge = turnsHalved ? 2 : 1;
  if (turnsHalved) {
    source = cv::Mat(grey.rows / 2, grey.cols / 2, CV_8U);
    halveGrey(grey.data, grey.cols, grey.rows, source.data);
  }
  if (std::min(source.cols, source.rows) < faceWindow) return;
  const int smallest =
      std::max(faceWindow, static_cast<int>(findingSmallestShare * std::min(source.cols, source.rows)));
  for (const int degrees : turnDegrees) {
    std::int32_t width = 0, height = 0;
    turnedSize(degrees, source.cols, source.rows, width, height);
    cv::Mat turned(height, width, CV_8U);
    turnGrey(source.data, source.cols, source.rows, degrees, turned.data, width, height);
    const auto back = [&](const cv::Rect& r) {
      const TurnedPoint c =
          turnedBack(degrees, source.cols, source.rows, width, height, r.x + r.width / 2.0, r.y + r.height / 2.0);
      const double w = r.width * enlarge, h = r.height * enlarge;
      return Found{c.x * enlarge - w / 2, c.y * enlarge - h / 2, w, h};
    };
    const auto known = [&](const cv::Rect& r) {
      const Found f = back(r);
      return std::any_of(faces.begin(), faces.end(), [&](const Found& g) { return sameFace(f, g); });
    };
    for (const cv::Rect& r : confirmedFaces(cascades, turned, smallest, all, known))
      if (const Found f = back(r);
          std::none_of(faces.begin(), faces.end(), [&](const Found& g) { return sameFace(f, g); }))
        faces.push_back(f);
  }
}

std::vector<FaceBox> search(const RgbaPicture& picture, std::string& problem, bool all, bool leaning = true) {
  problem.clear();
  if (picture.width <= 0 || picture.height <= 0) return {};
  static Cascades cascades;
  if (!cascades.problem.empty()) {
    problem = cascades.problem;
    return {};
  }
  cv::setNumThreads(1);

  // The grey copy. A large photo is first thinned to every k-th pixel, down to
  // about twice the copy's size, so that only those are turned grey and averaged.
  const double shrink = searchShrink(picture.width, picture.height);
  const cv::Size target(std::max(1, static_cast<int>(picture.width * shrink)),
                        std::max(1, static_cast<int>(picture.height * shrink)));
  // A copy too thin for the cascades' window holds no face; a long, thin
  // picture would otherwise round a side of its copies down to nothing.
  if (std::min(target.width, target.height) < faceWindow) return {};
  const cv::Mat rgba(picture.height, picture.width, CV_8UC4, const_cast<std::uint8_t*>(picture.rgba.data()));
  const int step = std::max(1, static_cast<int>(0.5 / shrink));
  cv::Mat thinned, full, grey;
  if (step > 1)
    cv::resize(rgba, thinned, cv::Size(std::max(1, picture.width / step), std::max(1, picture.height / step)), 0, 0,
               cv::INTER_NEAREST);
  else
    thinned = rgba;
  cv::cvtColor(thinned, full, cv::COLOR_RGBA2GRAY);
  if (target != full.size())
    cv::resize(full, grey, target, 0, 0, cv::INTER_AREA);
  else
    grey = full;
  const double scaleX = static_cast<double>(grey.cols) / picture.width;
  const double scaleY = static_cast<double>(grey.rows) / picture.height;
  // No histogram equalisation: with a plain background it flattens the face.

  // Down to a little under 5% of the shorter side, never below the window.
  const int smallest = std::max(faceWindow, static_cast<int>(findingSmallestShare * std::min(grey.cols, grey.rows)));
  std::vector<Found> found;
  for (const cv::Rect& f : confirmedFaces(cascades, grey, smallest, all))
    found.push_back({static_cast<double>(f.x), static_cast<double>(f.y), static_cast<double>(f.width),
                     static_cast<double>(f.height)});
  if (leaning) addLeaningFaces(cascades, grey, all, found);
  if (found.empty()) {
    // A face that fills the photo lacks the context around it that the
    // cascades look for: the copy is searched again within a border of a
    // quarter of each side, its edge pixels repeated, and what is found there
    // is clipped back to the photo.
    const int padX = grey.cols / 4, padY = grey.rows / 4;
    cv::Mat padded;
    cv::copyMakeBorder(grey, padded, padY, padY, padX, padX, cv::BORDER_REPLICATE);
    for (const cv::Rect& f : confirmedFaces(cascades, padded, smallest, all))
      if (const cv::Rect back = cv::Rect(f.x - padX, f.y - padY, f.width, f.height) & cv::Rect(0, 0, grey.cols, grey.rows);
          back.area() > 0)
        found.push_back({static_cast<double>(back.x), static_cast<double>(back.y), static_cast<double>(back.width),
                         static_cast<double>(back.height)});
  }
  // Largest first (the upright before a turned one of its size); with `all`
  // each at least half the largest one's width, else the largest alone.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.width > b.width; });
  if (!all && found.size() > 1) found.erase(found.begin() + 1, found.end());
  if (!found.empty())
    std::erase_if(found, [largest = found.front().width](const Found& f) { return 2 * f.width < largest; });
  std::vector<FaceBox> faces;
  for (const Found& f : found) {
    // A turned face near the copy's edge may reach past it: clipped back, as the padded search's are.
    const double x0 = std::max(0.0, f.x), y0 = std::max(0.0, f.y);
    const double x1 = std::min<double>(grey.cols, f.x + f.width), y1 = std::min<double>(grey.rows, f.y + f.height);
    if (x1 > x0 && y1 > y0) faces.push_back({x0 / scaleX, y0 / scaleY, (x1 - x0) / scaleX, (y1 - y0) / scaleY});
  }
  return faces;
}

}  // namespace

std::optional<FaceBox> findFace(const RgbaPicture& picture, std::string& problem) {
  const std::vector<FaceBox> faces = search(picture, problem, false);
  return faces.empty() ? std::nullopt : std::optional(faces.front());
}

std::vector<FaceBox> findFaces(const RgbaPicture& picture, std::string& problem) {
  return search(picture, problem, true);
}

std::vector<FaceBox> findUprightFaces(const RgbaPicture& picture, std::string& problem) {
  return search(picture, problem, true, false);
}
