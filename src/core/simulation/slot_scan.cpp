#include "slot_scan.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(POURTRAIT_NO_SIMD)
#include <emmintrin.h>
#define POURTRAIT_SCAN_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(POURTRAIT_NO_SIMD)
#include <immintrin.h>
#define POURTRAIT_SCAN_AVX2 1
#endif

namespace {

// Four slots at a time (or one by one without SSE2), past the run's end too;
// lanes outside the run are masked off. Every lane is written and the count
// moves past the partners only: no branch on which slots are partners.
int scanNarrow(const SlotArrays& slots, std::int32_t s0, std::int32_t s1, float x, float y, float reach,
               std::int32_t lo, std::int32_t hi, std::int32_t* out, int count) {
#if defined(POURTRAIT_SCAN_SSE2)
  const __m128 vx = _mm_set1_ps(x), vy = _mm_set1_ps(y), vr = _mm_set1_ps(reach);
  const __m128i vlo = _mm_set1_epi32(lo), vhi = _mm_set1_epi32(hi), lanes = _mm_setr_epi32(0, 1, 2, 3);
  for (std::int32_t s = s0; s < s1; s += 4) {
    const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(slots.x + s));
    const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(slots.y + s));
    const __m128 lim = _mm_add_ps(vr, _mm_loadu_ps(slots.extent + s));
    const __m128i balls = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots.ball + s));
    const __m128i wanted = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(balls, vlo), _mm_cmplt_epi32(balls, vhi)),
                                         _mm_cmplt_epi32(lanes, _mm_set1_epi32(s1 - s)));
    const __m128 near = _mm_cmplt_ps(_mm_add_ps(_mm_mul_ps(dy, dy), _mm_mul_ps(dx, dx)), _mm_mul_ps(lim, lim));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(near, _mm_castsi128_ps(wanted))));
    for (int lane = 0; lane < 4; ++lane) {
      out[count] = slots.ball[s + lane];
      count += (mask >> lane) & 1;
    }
  }
#else
  for (std::int32_t s = s0; s < s1; ++s) {
    const std::int32_t j = slots.ball[s];
    const float dx = x - slots.x[s], dy = y - slots.y[s], lim = reach + slots.extent[s];
    out[count] = j;
    count += (dy * dy + dx * dx < lim * lim) & (j > lo) & (j < hi);
  }
#endif
  return count;
}

void insertionSort(std::int32_t* v, int n) {
  for (int a = 1; a < n; ++a) {
    const std::int32_t x = v[a];
    int b = a;
    for (; b > 0 && v[b - 1] > x; --b) v[b] = v[b - 1];
    v[b] = x;
  }
}

#if defined(POURTRAIT_SCAN_AVX2)
// Up to 8 * R distinct values by rank: each goes to the place given by how
// many are smaller, counted in R registers. No branch depends on the values,
// where an insertion sort mispredicts at almost every value.
template <int R>
__attribute__((target("avx2,popcnt"))) inline void rankSort(std::int32_t* v, int n) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), largest = _mm256_set1_epi32(INT32_MAX);
  __m256i held[R];
  alignas(32) std::int32_t copy[8 * R];
  for (int r = 0; r < R; ++r) {
    // Lanes past n hold the largest value, which is smaller than none.
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - 8 * r), lanes);
    held[r] = _mm256_blendv_epi8(largest, _mm256_maskload_epi32(v + 8 * r, in), in);
    _mm256_store_si256(reinterpret_cast<__m256i*>(copy + 8 * r), held[r]);
  }
  for (int k = 0; k < n; ++k) {
    const __m256i x = _mm256_set1_epi32(copy[k]);
    int smaller = 0;
    for (int r = 0; r < R; ++r)
      smaller += __builtin_popcount(
          static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(x, held[r])))));
    v[smaller] = copy[k];
  }
}

__attribute__((target("avx2,popcnt"))) void sortWide(std::int32_t* v, int n) {
  if (n <= 8)
    rankSort<1>(v, n);
  else if (n <= 16)
    rankSort<2>(v, n);
  else if (n <= 32)
    rankSort<4>(v, n);
  else if (n <= 64)
    rankSort<8>(v, n);
  else
    insertionSort(v, n);
}

// For each 8-bit mask, the lanes it keeps, first to last: a permutation that
// packs the kept lanes to the front.
constexpr std::array<std::uint64_t, 256> packTable = [] {
  std::array<std::uint64_t, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    int kept = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if ((mask >> lane) & 1) table[mask] |= static_cast<std::uint64_t>(lane) << (8 * kept++);
  }
  return table;
}();

// Eight slots at a time; the partners packed to the front of one store.
__attribute__((target("avx2,popcnt"))) int scanWide(const SlotArrays& slots, std::int32_t s0, std::int32_t s1, float x,
                                                    float y, float reach, std::int32_t lo, std::int32_t hi,
                                                    std::int32_t* out, int count) {
  const __m256 vx = _mm256_set1_ps(x), vy = _mm256_set1_ps(y), vr = _mm256_set1_ps(reach);
  const __m256i vlo = _mm256_set1_epi32(lo), vhi = _mm256_set1_epi32(hi);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::int32_t s = s0; s < s1; s += 8) {
    const __m256 dx = _mm256_sub_ps(vx, _mm256_loadu_ps(slots.x + s));
    const __m256 dy = _mm256_sub_ps(vy, _mm256_loadu_ps(slots.y + s));
    const __m256 lim = _mm256_add_ps(vr, _mm256_loadu_ps(slots.extent + s));
    const __m256i balls = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots.ball + s));
    const __m256i wanted =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(balls, vlo), _mm256_cmpgt_epi32(vhi, balls)),
                         _mm256_cmpgt_epi32(_mm256_set1_epi32(s1 - s), lanes));
    // Ordered less-than: false for NaN, as in the narrow loop.
    const __m256 near =
        _mm256_cmp_ps(_mm256_add_ps(_mm256_mul_ps(dy, dy), _mm256_mul_ps(dx, dx)), _mm256_mul_ps(lim, lim), _CMP_LT_OQ);
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_and_ps(near, _mm256_castsi256_ps(wanted))));
    const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(packTable[mask])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count), _mm256_permutevar8x32_epi32(balls, order));
    count += __builtin_popcount(mask);
  }
  return count;
}

bool processorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
const bool hasWide = processorHasAvx2();
#else
const bool hasWide = false;
#endif

bool useWide = hasWide;

}  // namespace

int scanSlots(const SlotArrays& slots, std::int32_t s0, std::int32_t s1, float x, float y, float reach, std::int32_t lo,
              std::int32_t hi, std::int32_t* out, int count) {
#if defined(POURTRAIT_SCAN_AVX2)
  if (useWide) return scanWide(slots, s0, s1, x, y, reach, lo, hi, out, count);
#endif
  return scanNarrow(slots, s0, s1, x, y, reach, lo, hi, out, count);
}

void sortDistinct(std::int32_t* v, int n) {
#if defined(POURTRAIT_SCAN_AVX2)
  if (useWide) {
    sortWide(v, n);
    return;
  }
#endif
  insertionSort(v, n);
}

int sortUnique(std::int32_t* v, int n) {
  // (By insertion at any width: the lists it gets are mostly in order
  // already, and counting ranks with repeats was no faster.)
  insertionSort(v, n);
  int kept = 0;
  for (int a = 0; a < n; ++a)
    if (kept == 0 || v[kept - 1] != v[a]) v[kept++] = v[a];
  return kept;
}

void setWideSlotScan(bool on) { useWide = on && hasWide; }
