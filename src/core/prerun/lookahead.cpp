#include "lookahead.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

void Lookahead::start(const PreRunRecord& record) {
  stop();
  stopping_ = false;
  ready_.clear();
  // Taken here, so that the thread never reads the record, whose colours the
  // frame loop may change meanwhile (a picture framed anew).
  std::copy(record.finalState.begin(), record.finalState.end(), particles);
  activeCount = totalCount;
  thread_ = std::thread([this] { run(); });
}

void Lookahead::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::vector<std::int16_t> Lookahead::take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty(); });
  std::vector<std::int16_t> corners = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return corners;
}

void Lookahead::run() {
#if defined(__linux__)
  // Only what the frame loop leaves idle: drawing the frame shown comes
  // first, and on two cores simulating at full speed would slow it down.
  const sched_param idle{};
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
#endif
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || ready_.size() < capacity_; });
      if (stopping_) return;
    }
    runTick();
    std::vector<std::int16_t> corners;
    corners.reserve(2 * static_cast<std::size_t>(activeCount));
    appendCorners(corners);
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(corners));
    }
    changed_.notify_all();
  }
}
