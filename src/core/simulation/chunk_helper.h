// Helper threads that work through the numbered chunks of a job ahead of the
// thread that needs them. The owner does a chunk itself when no helper has
// claimed it yet, so every chunk is done exactly once, by whichever thread
// gets to it first, and the results never depend on the timing or on how many
// helpers there are.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ChunkHelper {
 public:
  using Work = void (*)(std::int32_t chunk);
  // Work the helpers look for between jobs, given the helper's number (from
  // 0). Returns how long to wait before looking again, in microseconds: 0 at
  // once, negative when there is none to come for that helper (it sleeps
  // until the next job). A job wakes a waiting helper at once.
  using Background = std::int32_t (*)(int helper);

  ChunkHelper() = default;
  ChunkHelper(const ChunkHelper&) = delete;
  ChunkHelper& operator=(const ChunkHelper&) = delete;
  ~ChunkHelper();

  // Whether a helper thread runs (started on first use; false where this
  // process may use only one processor, or no thread could be started).
  bool available();
  // Helpers to run: one fewer than the processors this process may use (its
  // affinity mask, as nproc counts them) unless set with setHelpers. Takes
  // effect at the next available(); between jobs only.
  void setHelpers(int helpers);
  int helpers() const { return static_cast<int>(threads_.size()); }
  // Starts a job of `chunks` chunks, once the last job is finished.
  // Everything the work reads must be written before this call and left
  // alone until finish().
  void start(Work work, std::int32_t chunks);
  // Returns once `chunk` is done; does it here if no thread has claimed it.
  void need(std::int32_t chunk);
  // Returns once every chunk of the job is done.
  void finish();
  // Sets the background work (null: none).
  void setBackground(Background work) { background_.store(work, std::memory_order_release); }

 private:
  void run(int helper);
  bool claimAndDo(std::uint32_t job, bool untilEnd);

  void stopThreads();
  void ring();
  void sleepUntilRung(std::uint32_t bell, std::int32_t microseconds);

  enum class State { unknown, running, absent };
  State state_ = State::unknown;
  int wanted_ = -1;  // -1: by the affinity mask
  std::vector<std::thread> threads_;
  std::atomic<std::uint32_t> job_{0};       // latest job; the helper wakes when it changes
  std::atomic<std::uint64_t> claim_{0};     // job << 32 | next unclaimed chunk
  std::atomic<std::int32_t> chunks_{0};
  std::atomic<Work> work_{nullptr};
  std::unique_ptr<std::atomic<std::uint32_t>[]> done_;  // per chunk: the job that did it
  std::int32_t doneSize_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<Background> background_{nullptr};
  // A helper with nothing to do sleeps until the bell changes (a job starts)
  // or its background work is due.
  std::atomic<std::uint32_t> bell_{0};
  std::atomic<int> sleepers_{0};
  std::mutex sleep_;
  std::condition_variable wake_;
};
