// The grid search's two inner loops, the eight-wide form against the narrow
// one, side by side in one run:
//   scan/<width>   one run of slots against one point, as the list builder
//                  and the gathers make them (runs of 8 to 48 slots, about a
//                  third of them partners)
//   sort/<width>   one partner list put in ball order (2 to 30 entries, made
//                  of up to nine ascending runs, as the cells give them)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "slot_scan.h"

namespace {

constexpr int cases = 4096;

struct ScanCase {
  std::int32_t begin, end;
  float x, y;
};

void scan(benchmark::State& state) {
  setWideSlotScan(state.range(0) != 0);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> place(0.0f, 60.0f);
  const int slots = 1 << 16;
  std::vector<float> x(slots + 16), y(slots + 16), extent(slots + 16, 8.0f);
  std::vector<std::int32_t> ball(slots + 16);
  for (int s = 0; s < slots; ++s) {
    x[s] = place(random);
    y[s] = place(random);
    ball[s] = s;
  }
  std::vector<ScanCase> runs(cases);
  for (ScanCase& c : runs) {
    const int length = 8 + static_cast<int>(random() % 41);
    c.begin = static_cast<std::int32_t>(random() % (slots - length));
    c.end = c.begin + length;
    c.x = place(random);
    c.y = place(random);
  }
  std::vector<std::int32_t> out(64 + 16);
  const SlotArrays arrays = {x.data(), y.data(), extent.data(), ball.data()};
  std::size_t k = 0;
  for (auto _ : state) {
    const ScanCase& c = runs[k++ % cases];
    benchmark::DoNotOptimize(scanSlots(arrays, c.begin, c.end, c.x, c.y, 10.0f, -1, slots, out.data(), 0));
    benchmark::ClobberMemory();
  }
  setWideSlotScan(true);
}

void sort(benchmark::State& state) {
  setWideSlotScan(state.range(0) != 0);
  std::mt19937 random(11);
  std::vector<std::vector<std::int32_t>> lists(cases);
  for (auto& list : lists) {
    const int length = 2 + static_cast<int>(random() % 29);
    std::vector<std::int32_t> values;
    while (static_cast<int>(values.size()) < length) {
      const std::int32_t v = static_cast<std::int32_t>(random() % 50000);
      if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    }
    // Up to nine ascending runs, one after the other.
    const int runs = 1 + static_cast<int>(random() % 9);
    for (int r = 0; r < runs; ++r)
      std::sort(values.begin() + length * r / runs, values.begin() + length * (r + 1) / runs);
    list = values;
  }
  std::vector<std::int32_t> work(32 + 16);
  std::size_t k = 0;
  for (auto _ : state) {
    const auto& list = lists[k++ % cases];
    std::copy(list.begin(), list.end(), work.begin());
    sortDistinct(work.data(), static_cast<int>(list.size()));
    benchmark::ClobberMemory();
  }
  setWideSlotScan(true);
}

}  // namespace

BENCHMARK(scan)->Name("scan")->ArgName("wide")->Arg(0)->Arg(1);
BENCHMARK(sort)->Name("sort")->ArgName("wide")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
