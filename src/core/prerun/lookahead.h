// The pour after the sharpest frame, simulated ahead of the frame shown on a
// thread of its own, so that at the larger scales the frames after 460 do not
// drop into slow motion while a frame's five substeps take longer than the
// frame. The visible run up to frame 460 comes from the pre-run's record, so
// the thread starts from the record's final state at once and is up to
// `capacity` frames ahead when the shown frame gets there.
//
// From start() to stop() the pool belongs to this thread alone: the frame
// loop draws only from the record and from the squares this hands over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "prerun.h"

class Lookahead {
 public:
  explicit Lookahead(std::size_t capacity) : capacity_(capacity) {}
  ~Lookahead() { stop(); }
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // Takes the pool, sets it to the record's final state (frame 460) and
  // simulates frame after frame from there.
  void start(const PreRunRecord& record);
  // The squares' corners (x, y per ball) of the next frame: the first call
  // after start() gives frame 461, the next 462, and so on. Waits for them if
  // the thread is not that far yet.
  std::vector<std::int16_t> take();
  // Ends the thread; the pool is the caller's again.
  void stop();

 private:
  void run();

  std::size_t capacity_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::int16_t>> ready_;  // frames after the last taken, in order
  bool stopping_ = false;
};
