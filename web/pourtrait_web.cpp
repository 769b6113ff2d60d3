// The web page's edge over the shared core: a small C API that the page's
// worker calls. The browser decodes pictures and draws; everything that
// decides a pixel (the pre-run, framing, colouring, the frame's pixels) is
// the desktop's own code. One pour at a time, on the worker's thread.
//
// Built with threads, the frames after the sharpest come from a thread that
// simulates ahead of the frame shown, as in the desktop's window, so that at
// the larger scales they do not drop into slow motion at once.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame_pixels.h"
#include "framing.h"
#include "particles.h"
#include "picture.h"
#include "prerun.h"
#include "turn.h"
#if defined(__EMSCRIPTEN_PTHREADS__)
#include "lookahead.h"
#define PT_LOOKAHEAD 1
#else
#define PT_LOOKAHEAD 0
#endif

namespace {

struct WebPour {
  bool configured = false;
  PourPicture picture;
  PreRunRecord record;
  std::uint32_t seed = 0;
  bool prepared = false;
  int frame = 0;  // the last frame the pool was advanced to
  CoveredRegion region;  // of the record's final state, measured once a pre-run
  FramePixels pixels;
  std::string error;
  std::string checked;
#if PT_LOOKAHEAD
  // While it runs (from a pre-run's end), the pool is its own: frames up to
  // the sharpest come from the record, and the corners of the ones after it
  // from the thread, up to 300 frames ahead as in the desktop's window (twice
  // that kept 30 fps at scale 3 only 4 s longer).
  Lookahead ahead{300};
  std::vector<std::int16_t> corners;  // of the frame shown, after the sharpest
#endif
};

WebPour web;

// The frames after the sharpest. With threads they come from the lookahead,
// which owns the pool while it runs: started at a pre-run's end, started
// again when the pour does, and stopped while the pool is this thread's.
// Without threads the pool is simulated here, frame by frame.
#if PT_LOOKAHEAD
void startAhead() { web.ahead.start(web.record); }
void stopAhead() { web.ahead.stop(); }
void pourFromStart() { startAhead(); }
void advanceTo(int frame) {
  if (frame > sharpestFrame) web.corners = web.ahead.take();
}
void fillAfterSharpest() {
  fillFrame(web.pixels, web.record, web.corners.data(), static_cast<std::int32_t>(web.corners.size() / 2));
}
#else
void startAhead() {}
void stopAhead() {}
void pourFromStart() { replayPour(web.seed); }
void advanceTo(int frame) { playTick(web.record, frame); }
void fillAfterSharpest() { fillFrame(web.pixels); }
#endif

// Pictures other than plain BMPs are decoded by the browser.
bool leftToBrowser = false;
RgbaPicture notHere(std::span<const std::uint8_t>, PictureFormat, std::string& error) {
  error = "only the browser decodes this format";
  leftToBrowser = true;
  return {};
}

EM_JS(void, reportProgress, (double share), {
  if (Module.onProgress) Module.onProgress(share);
});

void afterTick(const PreRunControl& control, void*) { reportProgress(preparedShare(control)); }

FitMode fitOf(int fit) {
  switch (fit) {
    case 1: return FitMode::cover;
    case 2: return FitMode::contain;
    default: return FitMode::automatic;
  }
}

}  // namespace

extern "C" {

// Sets the scale, 1 to 4, once per page: the pool and the frame are sized by
// it. Returns 0, or -1 for a scale out of range or a second call.
EMSCRIPTEN_KEEPALIVE int pt_configure(int scale) {
  if (web.configured || scale < 1 || scale > maxWorldScale) return -1;
  configureScale(scale);
  web.pixels = FramePixels(windowWidth, windowHeight, PixelOrder::rgba);
  web.configured = true;
  return 0;
}

EMSCRIPTEN_KEEPALIVE int pt_width() { return windowWidth; }
EMSCRIPTEN_KEEPALIVE int pt_height() { return windowHeight; }

// The picture as the browser decoded it: width x height RGBA, top row first,
// upright, not premultiplied. Copied; the caller frees its buffer.
EMSCRIPTEN_KEEPALIVE int pt_set_picture_rgba(const std::uint8_t* rgba, int width, int height) {
  const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (width <= 0 || height <= 0 || bytes > maxDecodedBytes) return -1;
  web.picture.picture = RgbaPicture{width, height, std::vector<std::uint8_t>(rgba, rgba + bytes), false};
  web.picture.faces.clear();
  return 0;
}

// The faces found in the picture set last, one call each, in its own pixels:
// framed by the desktop's rule under fit auto (a group together). A new
// picture forgets them.
EMSCRIPTEN_KEEPALIVE void pt_add_face(double x, double y, double width, double height) {
  if (width > 0 && height > 0) web.picture.faces.push_back({x, y, width, height});
}

// A picture file decoded by the core itself: the default sunset BMP goes
// through the program's own reader, exactly as on the desktop. Returns 0, or
// -1 with the reason in pt_error().
EMSCRIPTEN_KEEPALIVE int pt_set_picture_file(const std::uint8_t* bytes, int size) {
  web.error.clear();
  RgbaPicture picture =
      decodePictureRgba(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)), notHere, web.error);
  if (picture.rgba.empty()) return -1;
  web.picture.picture = std::move(picture);
  web.picture.faces.clear();
  return 0;
}

EMSCRIPTEN_KEEPALIVE const char* pt_error() { return web.error.c_str(); }

// The desktop's checks of a picture file before decoding (checkPicture):
// returns 0 when the browser may decode it, -1 with the reason in pt_error().
// Either way pt_checked() tells what was sniffed: "FORMAT WIDTH HEIGHT PLAIN"
// (PLAIN 1 for a BMP that the core reads itself).
EMSCRIPTEN_KEEPALIVE int pt_check(const std::uint8_t* bytes, int size) {
  const std::span<const std::uint8_t> file(bytes, static_cast<std::size_t>(size));
  const PictureHeader header = checkPicture(file, web.error);
  bool plain = false;
  if (header.format == PictureFormat::bmp && web.error.empty()) {
    // The core reads a plain BMP itself, with its own checks; any other BMP
    // goes to the browser, as on the desktop it goes to SDL2_image.
    leftToBrowser = false;
    plain = !decodePictureRgba(file, notHere, web.error).rgba.empty();
    if (leftToBrowser) web.error.clear();
  }
  web.checked = std::string(header.format == PictureFormat::unknown ? "unknown" : formatName(header.format)) + " " +
                std::to_string(header.width) + " " + std::to_string(header.height) + " " + (plain ? "1" : "0");
  return web.error.empty() ? 0 : -1;
}

EMSCRIPTEN_KEEPALIVE const char* pt_checked() { return web.checked.c_str(); }

// How the picture is framed: fit 0 auto, 1 cover, 2 contain; a focus (as
// fractions of the picture's width and height) when hasFocus; the zoom.
EMSCRIPTEN_KEEPALIVE void pt_set_framing(int fit, int hasFocus, double focusX, double focusY, double zoom) {
  FramingOptions& framing = web.picture.framing;
  framing.fit = fitOf(fit);
  framing.focusX = hasFocus ? std::optional<double>(focusX) : std::nullopt;
  framing.focusY = hasFocus ? std::optional<double>(focusY) : std::nullopt;
  framing.zoom = zoom;
}

// The whole silent pre-run for `seed`, recorded, with the picture framed and
// every ball coloured; Module.onProgress hears the share done after each
// tick. Afterwards the pour stands before its first frame. Returns 1 when
// the pile's covered region was too small to frame the picture on, so that
// it covers the frame instead (regionTooSmallNote), 0 when framed as asked.
EMSCRIPTEN_KEEPALIVE int pt_prepare(std::uint32_t seed) {
  if (!web.configured) return -1;
  PreRunControl control;
  control.record = &web.record;
  control.afterTick = afterTick;
  web.seed = seed;
  stopAhead();
  web.prepared = false;
  if (!preparePour(web.picture, seed, nullptr, &control)) return -1;
  web.prepared = true;
  web.frame = 0;
  web.region = coveredRegionOf(web.record.finalState);
  startAhead();
  return control.regionTooSmall ? 1 : 0;
}

// Frames and colours the recorded pour again (a new focus, say), without a
// new pre-run; the pour starts again before its first frame. Returns as
// pt_prepare does.
EMSCRIPTEN_KEEPALIVE int pt_reframe() {
  if (!web.prepared) return -1;
  stopAhead();  // the pool is this thread's while it is coloured again
  const bool tooSmall = recolorPour(web.picture, web.record, web.seed);
  web.frame = 0;
  startAhead();
  return tooSmall ? 1 : 0;
}

// The framing shown, for the page's gestures and keys to frame anew from it
// as the desktop's window does: the placement (scale, shiftX, shiftY), the
// picture's width and height, and the covered region (centre x, y, radius)
// of the record's final state. Valid until the next call; null before a
// pre-run.
EMSCRIPTEN_KEEPALIVE const double* pt_placement() {
  static double shown[8];
  if (!web.prepared || web.picture.picture.width <= 0 || web.picture.picture.height <= 0) return nullptr;
  const CoveredRegion& region = web.region;
  const Placement placement = framePicture(web.picture.picture.width, web.picture.picture.height, web.picture.faces,
                                           region, web.picture.framing, windowWidth, windowHeight);
  const double values[8] = {placement.scale, placement.shiftX, placement.shiftY, double(web.picture.picture.width),
                            double(web.picture.picture.height), region.centerX, region.centerY, region.radius};
  std::memcpy(shown, values, sizeof shown);
  return shown;
}

// Frames and colours the recorded pour again where it stands, as the
// desktop's window does on a click, the wheel or a framing key: every ball of
// the record takes its new colour, the pour stays at its frame, and the next
// frame shows the new colours (held, paused or pouring). Returns as
// pt_prepare does.
EMSCRIPTEN_KEEPALIVE int pt_reframe_here() {
  if (!web.prepared) return -1;
  const bool tooSmall = recolorRecord(web.picture, web.region, web.record);
#if !PT_LOOKAHEAD
  // The pool after the sharpest frame is simulated here: it takes the colours too.
  for (std::int32_t i = 0; i < totalCount; ++i) {
    const Particle& c = web.record.finalState[static_cast<std::size_t>(i)];
    particles[i].red = c.red, particles[i].green = c.green, particles[i].blue = c.blue;
  }
#endif
  return tooSmall ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* pt_region_note() { return regionTooSmallNote; }

// The pre-run's hash, as the desktop's pour_hash prints it: every ball's
// position, previous position and radius where the pre-run left them.
EMSCRIPTEN_KEEPALIVE const char* pt_hash() {
  static char text[17];
  const std::vector<Particle>& pool = web.record.finalState;
  const std::uint64_t hash = poolHash(pool.data(), pool.data() + pool.size());
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The pixels of visible frame `frame` (1 for the first), RGBA, 640K x 480K.
// Frames up to the sharpest come from the record; after it the pour is
// simulated on from the record's final state, as the desktop's window does
// (ahead of the frame shown, with threads; waiting for it when it is not that
// far yet). Going back (or to frame 0) starts the pour again. Returns the
// buffer, valid until the next call, or null before a pre-run.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pt_frame(int frame) {
  if (!web.prepared) return nullptr;
  if (frame < web.frame) {
    pourFromStart();
    web.frame = 0;
  }
  for (; web.frame < frame; ++web.frame) advanceTo(web.frame + 1);
  if (frame <= sharpestFrame)
    fillFrame(web.pixels, web.record, preRunTickOf(frame));
  else
    fillAfterSharpest();
  return reinterpret_cast<const std::uint8_t*>(web.pixels.pixels.data());
}

}  // extern "C"

// The face search's leaning copies (turn.h), for the page's search in its
// own worker, so that it looks in the very pixels the desktop does.
namespace {
struct Turned {
  int degrees = 0;
  std::int32_t sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
  std::vector<std::uint8_t> half, grey;
  double back[2] = {0, 0};
} turned;
}  // namespace

extern "C" {

// `grey` (width x height), halved when `halved`, turned by `degrees` into a
// copy that holds all of it. Returns the copy, pt_turned_width() x
// pt_turned_height(), valid until the next call (null for an empty one).
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pt_turned_grey(const std::uint8_t* grey, int width, int height, int degrees,
                                                        int halved) {
  Turned& t = turned;
  if (width <= 0 || height <= 0) return nullptr;
  if (halved) {
    t.half.resize(static_cast<std::size_t>(width / 2) * (height / 2));
    halveGrey(grey, width, height, t.half.data());
    grey = t.half.data(), width /= 2, height /= 2;
    if (width <= 0 || height <= 0) return nullptr;
  }
  t.degrees = degrees, t.sourceWidth = width, t.sourceHeight = height;
  turnedSize(degrees, width, height, t.width, t.height);
  t.grey.resize(static_cast<std::size_t>(t.width) * t.height);
  turnGrey(grey, width, height, degrees, t.grey.data(), t.width, t.height);
  return t.grey.data();
}

EMSCRIPTEN_KEEPALIVE int pt_turned_width() { return turned.width; }
EMSCRIPTEN_KEEPALIVE int pt_turned_height() { return turned.height; }

// Where point (x, y) of the last turned copy lies in the (halved) grey copy
// it was turned from: two doubles, valid until the next call.
EMSCRIPTEN_KEEPALIVE const double* pt_turned_back(double x, double y) {
  const TurnedPoint p =
      turnedBack(turned.degrees, turned.sourceWidth, turned.sourceHeight, turned.width, turned.height, x, y);
  turned.back[0] = p.x, turned.back[1] = p.y;
  return turned.back;
}

}  // extern "C"
