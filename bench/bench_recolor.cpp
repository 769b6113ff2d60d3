// One pre-run, many pictures: what framing a picture anew costs against the
// pre-run it saves, side by side in one run, at each scale.
//   recolor/reframe/K        the window's reframe: colours from a new framing, and the frame shown
//   recolor/batch_picture/K  one picture of a batch: decode and face search behind the fence,
//                            framing, colouring and writing its PNG
//   recolor/prerun/K         the pre-run every one of them would otherwise cost
// The photo is tests/photos/astronaut.png, from the source folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "frame_pixels.h"
#include "options.h"
#include "picture_server.h"
#include "prerun.h"
#include "run.h"
#include "startup.h"

namespace {

const std::filesystem::path astronaut = POURTRAIT_SOURCE_DIR "/tests/photos/astronaut.png";
constexpr std::uint32_t seed = 42;

// The recorded pre-run of each scale, made once.
PreRunRecord& recordAt(int scale) {
  static std::map<int, PreRunRecord> records;
  configureScale(scale);
  PreRunRecord& record = records[scale];
  if (record.finalState.empty()) {
    PreRunControl control;
    control.record = &record;
    preparePour(SourceImage{}, seed, nullptr, &control);
  }
  return record;
}

void reframe(benchmark::State& state) {
  PreRunRecord& record = recordAt(static_cast<int>(state.range(0)));
  const LoadedPicture loaded = loadPictureFenced(astronaut, true);
  PourPicture picture{loaded.picture, {}, loaded.faces};
  const CoveredRegion region = coveredRegionOf(record.finalState);
  FramePixels frame(windowWidth, windowHeight);
  double focus = 0.3;
  for (auto _ : state) {
    picture.framing.focusX = focus;
    picture.framing.focusY = 0.25;
    focus = focus < 0.7 ? focus + 0.01 : 0.3;
    recolorRecord(picture, region, record);
    fillFrame(frame, record, preRunTickOf(sharpestFrame));
    benchmark::DoNotOptimize(frame.pixels.data());
  }
}

void batchPicture(benchmark::State& state) {
  PreRunRecord& record = recordAt(static_cast<int>(state.range(0)));
  Options options;
  const auto out = std::filesystem::temp_directory_path() / ("pourtrait-bench-" + std::to_string(getpid()) + ".png");
  for (auto _ : state) {
    LoadedPicture loaded = loadPictureFenced(astronaut, true);
    PourPicture picture{std::move(loaded.picture), {}, loaded.faces};
    recolorPour(picture, record, seed);
    std::string error;
    if (!writeFrame(options, record, out, error)) state.SkipWithError(error.c_str());
  }
  std::filesystem::remove(out);
}

void preRun(benchmark::State& state) {
  configureScale(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    PreRunRecord record;
    PreRunControl control;
    control.record = &record;
    preparePour(SourceImage{}, seed, nullptr, &control);
    benchmark::DoNotOptimize(record.finalState.data());
  }
}

}  // namespace

BENCHMARK(reframe)->Name("recolor/reframe")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(batchPicture)->Name("recolor/batch_picture")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(preRun)->Name("recolor/prerun")->DenseRange(1, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
