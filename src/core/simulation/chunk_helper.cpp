#include "chunk_helper.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "phase_timers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

namespace {

inline void relax() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// How long a helper looks for the next job before it sleeps: jobs come back
// to back while a pour runs (a substep's turns take 0.3 to 3 ms), and waking a
// sleeping thread takes longer than a small job. (200 us made no difference
// to the pre-run at scales 2 and 3.)
constexpr auto idleSpin = std::chrono::microseconds(50);

// The most helpers started: beyond that the turns cannot take the lists as
// fast as they are built.
constexpr int mostHelpers = 15;

// Processors this process may run on (all of the machine's unless it is
// pinned): a helper sharing one processor with its owner only gets in the way.
unsigned usableProcessors() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  return 1;  // a web page built without threads
#elif defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// Waiting for the other thread: a short pause at first, then giving the
// processor away, in case that thread is waiting for it.
void waitABit(int& waited) {
  if (++waited < 4096)
    relax();
  else
    std::this_thread::yield();
}

}  // namespace

void ChunkHelper::stopThreads() {
  if (threads_.empty()) return;
  quit_.store(true, std::memory_order_release);
  job_.fetch_add(1, std::memory_order_release);
  ring();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  quit_.store(false, std::memory_order_release);
}

ChunkHelper::~ChunkHelper() { stopThreads(); }

void ChunkHelper::setHelpers(int helpers) {
  if (helpers == wanted_) return;
  stopThreads();
  wanted_ = helpers;
  state_ = State::unknown;
}

bool ChunkHelper::available() {
  if (state_ == State::unknown) {
    state_ = State::absent;
    const int wanted =
        std::min(mostHelpers, wanted_ >= 0 ? wanted_ : static_cast<int>(usableProcessors()) - 1);
    try {
      for (int k = 0; k < wanted; ++k) threads_.emplace_back([this, k] { run(k); });
    } catch (const std::system_error&) {
      // as many as could be started
    }
    if (!threads_.empty()) state_ = State::running;
  }
  return state_ == State::running;
}

void ChunkHelper::start(Work work, std::int32_t chunks) {
  std::uint32_t job = job_.load(std::memory_order_relaxed) + 1;
  if (job == 0) job = 1;  // 0 marks a chunk no job has done
  // First close the last job to claims (all its chunks are done): a helper
  // still looking at it must not take the new count for its own.
  claim_.store(static_cast<std::uint64_t>(job) << 32, std::memory_order_relaxed);
  if (chunks > doneSize_) {
    done_ = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(chunks));
    for (std::int32_t c = 0; c < chunks; ++c) done_[c].store(0, std::memory_order_relaxed);
    doneSize_ = chunks;
  }
  work_.store(work, std::memory_order_relaxed);
  chunks_.store(chunks, std::memory_order_release);
  job_.store(job, std::memory_order_release);
  ring();
}

// (Sequentially consistent, with sleepUntilRung's count and test: either the
// ringer sees the sleeper and wakes it, or the sleeper sees the new bell.)
void ChunkHelper::ring() {
  bell_.fetch_add(1);
  if (sleepers_.load() > 0) {
    const std::lock_guard<std::mutex> lock(sleep_);
    wake_.notify_all();
  }
}

void ChunkHelper::sleepUntilRung(std::uint32_t bell, std::int32_t microseconds) {
  std::unique_lock<std::mutex> lock(sleep_);
  sleepers_.fetch_add(1);
  const auto rung = [&] { return bell_.load() != bell; };
  if (microseconds < 0)
    wake_.wait(lock, rung);
  else
    wake_.wait_for(lock, std::chrono::microseconds(microseconds), rung);
  sleepers_.fetch_sub(1);
}

// Claims the next chunk of `job` and does it; with `untilEnd`, every chunk
// left. False once the job has no chunk left to claim (or is over).
bool ChunkHelper::claimAndDo(std::uint32_t job, bool untilEnd) {
  bool did = false;
  for (;;) {
    std::uint64_t v = claim_.load(std::memory_order_acquire);
    if (static_cast<std::uint32_t>(v >> 32) != job) return did;
    const auto chunk = static_cast<std::int32_t>(v & 0xffffffffu);
    // (A count newer than v's job means that job is closed: the claim fails.)
    if (chunk >= chunks_.load(std::memory_order_acquire)) return did;
    if (!claim_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) continue;
    work_.load(std::memory_order_relaxed)(chunk);
    done_[chunk].store(job, std::memory_order_release);
    did = true;
    if (!untilEnd) return true;
  }
}

void ChunkHelper::need(std::int32_t chunk) {
  const std::uint32_t job = job_.load(std::memory_order_relaxed);
#if defined(POURTRAIT_PHASE_TIMERS)
  if (done_[chunk].load(std::memory_order_acquire) == job) return;  // (not timed as waiting)
#endif
  PHASE_SCOPE(Phase::waiting);
  int waited = 0;
  while (done_[chunk].load(std::memory_order_acquire) != job) {
    // The chunk is claimed and being done, or the next to claim: either way
    // the next unclaimed chunk is worth doing while waiting.
    if (!claimAndDo(job, false)) waitABit(waited);
  }
}

void ChunkHelper::finish() {
  PHASE_SCOPE(Phase::waiting);
  const std::uint32_t job = job_.load(std::memory_order_relaxed);
  const std::int32_t chunks = chunks_.load(std::memory_order_relaxed);
  claimAndDo(job, true);
  int waited = 0;
  for (std::int32_t c = 0; c < chunks; ++c)
    while (done_[c].load(std::memory_order_acquire) != job) waitABit(waited);
}

void ChunkHelper::run(int helper) {
  phaseThread(helper + 1, Phase::waiting);
  std::uint32_t seen = 0;
  for (;;) {
    const std::uint32_t bell = bell_.load();
    std::uint32_t job = job_.load(std::memory_order_acquire);
    const Background background = background_.load(std::memory_order_acquire);
    if (job == seen && background != nullptr) {
      const std::int32_t wait = background(helper);
      if (wait >= 0) {
        if (wait > 0) sleepUntilRung(bell, wait);
        continue;
      }
    }
    const auto until = std::chrono::steady_clock::now() + idleSpin;
    for (int spin = 1; job == seen; ++spin) {
      if (spin % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      relax();
      job = job_.load(std::memory_order_acquire);
    }
    if (job == seen) {
      sleepUntilRung(bell, -1);
      continue;
    }
    if (quit_.load(std::memory_order_acquire)) return;
    seen = job;
    claimAndDo(job, true);
  }
}
