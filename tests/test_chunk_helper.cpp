// The helper thread that works through chunks of a job: every chunk is done
// exactly once, need() returns only when its chunk is done, and jobs follow
// each other without one leaking into the next; between jobs, the helpers
// take the background work they are offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "chunk_helper.h"

namespace {

constexpr int most = 4000;
std::atomic<int> timesDone[most];
std::atomic<int> jobMark[most];  // the job each chunk was last done for
int currentJob = 0;              // written by the owner before start()
std::atomic<int> slowChunk{-1};  // the chunk whose work takes a while
std::thread::id owner;
std::atomic<int> doneElsewhere{0};

void work(std::int32_t chunk) {
  timesDone[chunk].fetch_add(1, std::memory_order_relaxed);
  if (std::this_thread::get_id() != owner) doneElsewhere.fetch_add(1, std::memory_order_relaxed);
  jobMark[chunk].store(currentJob, std::memory_order_relaxed);
  if (chunk == slowChunk.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void clearCounts(int chunks) {
  for (int c = 0; c < chunks; ++c) timesDone[c].store(0, std::memory_order_relaxed);
}

TEST(ChunkHelper, EveryChunkOnceAndNeedWaitsForItsChunk) {
  ChunkHelper helper;
  helper.available();  // either way, the owner must get every chunk done
  // Sizes that grow and shrink, so the bookkeeping is replaced and reused.
  const int sizes[] = {1, 7, 300, 40, 4000, 3, 1200, 1};
  for (int round = 0; round < 50; ++round)
    for (const int chunks : sizes) {
      ++currentJob;
      clearCounts(chunks);
      slowChunk = round % 5 == 0 ? chunks / 2 : -1;
      helper.start(work, chunks);
      // The owner asks for a few chunks in order, as the turns do.
      for (int c = 0; c < chunks; c += 1 + c / 3) {
        helper.need(c);
        ASSERT_EQ(timesDone[c].load(), 1) << chunks << " chunks, chunk " << c;
        ASSERT_EQ(jobMark[c].load(), currentJob);
      }
      helper.finish();
      for (int c = 0; c < chunks; ++c) ASSERT_EQ(timesDone[c].load(), 1) << chunks << " chunks, chunk " << c;
    }
}

TEST(ChunkHelper, TheHelperThreadTakesChunksWhileTheOwnerIsBusy) {
  ChunkHelper helper;
  if (!helper.available()) GTEST_SKIP() << "only one processor to run on: no helper thread";
  owner = std::this_thread::get_id();
  doneElsewhere = 0;
  ++currentJob;
  clearCounts(most);
  helper.start(work, most);
  // Busy elsewhere for up to two seconds, or until the helper has done some.
  for (int wait = 0; wait < 200 && doneElsewhere.load() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  helper.finish();
  EXPECT_GT(doneElsewhere.load(), 0);
  for (int c = 0; c < most; ++c) ASSERT_EQ(timesDone[c].load(), 1) << "chunk " << c;
}

// Never asked whether it is available, so no thread is started: the owner
// does the chunks itself.
TEST(ChunkHelper, WithoutTheThreadTheOwnerDoesEveryChunk) {
  ChunkHelper helper;
  owner = std::this_thread::get_id();
  doneElsewhere = 0;
  for (int round = 0; round < 200; ++round) {
    ++currentJob;
    clearCounts(64);
    helper.start(work, 64);
    helper.finish();
    for (int c = 0; c < 64; ++c) ASSERT_EQ(timesDone[c].load(), 1) << "round " << round << ", chunk " << c;
  }
  EXPECT_EQ(doneElsewhere.load(), 0);
}

// Work offered between jobs: the helpers take it when no job runs (each told
// its number) until it has none to come, and the jobs started meanwhile are
// still done whole.
std::atomic<int> offered{0};
std::atomic<int> backgroundByHelper[4];
std::int32_t background(int helper) {
  if (offered.load() == 0) return -1;
  if (helper < 4) backgroundByHelper[helper].fetch_add(1);
  offered.fetch_sub(1);
  return 200;  // microseconds
}

TEST(ChunkHelper, BackgroundWorkRunsBetweenJobs) {
  ChunkHelper helper;
  helper.setHelpers(2);
  helper.setBackground(background);
  if (!helper.available()) GTEST_SKIP() << "no helper thread could be started";
  owner = std::this_thread::get_id();
  for (auto& n : backgroundByHelper) n = 0;
  offered = 20;
  for (int round = 0; round < 10; ++round) {
    ++currentJob;
    clearCounts(256);
    helper.start(work, 256);  // (also wakes a helper that sleeps for good)
    helper.finish();
    for (int c = 0; c < 256; ++c) ASSERT_EQ(timesDone[c].load(), 1) << "round " << round << ", chunk " << c;
  }
  for (int wait = 0; wait < 300 && offered.load() > 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(offered.load(), 0);
  EXPECT_EQ(backgroundByHelper[0].load() + backgroundByHelper[1].load(), 20);
  EXPECT_EQ(backgroundByHelper[2].load() + backgroundByHelper[3].load(), 0);  // helpers 0 and 1 only
}

}  // namespace
