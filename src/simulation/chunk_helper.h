// Helper threads that work through the numbered chunks of a job ahead of the
// thread that needs them. The owner does a chunk itself when no helper has
// claimed it yet, so every chunk is done exactly once, by whichever thread
// gets to it first, and the results never depend on the timing or on how many
// helpers there are.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class ChunkHelper {
 public:
  using Work = void (*)(std::int32_t chunk);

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

 private:
  void run();
  bool claimAndDo(std::uint32_t job, bool untilEnd);

  void stopThreads();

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
};
