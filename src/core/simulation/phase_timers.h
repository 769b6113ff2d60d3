// Where the fast substep's time goes, thread by thread: the turns, building
// the index and the partner lists, re-anchoring the balls that leave their
// margins, counting ahead, and waiting. Compiled in only where
// POURTRAIT_PHASE_TIMERS is defined (the start-up benchmark's own copy of the
// simulation); everywhere else PHASE_SCOPE is nothing at all, and the code is
// the same as without it, instruction for instruction.
#pragma once

#include <cstdint>

enum class Phase : int {
  outside,      // not in the substep (the caller's own work, or before the first one)
  turns,        // the turns: pushes, tracking, the container and integration
  lists,        // building the index and the partner lists
  reanchoring,  // anchoring balls again and gathering their partners
  counting,     // counting the balls by cell behind the turns, for the next build
  waiting,      // waiting for another thread (a helper: for work)
};
inline constexpr int phaseCount = 6;
// Row 0 is the thread that runs the turns; row 1 + k helper k.
inline constexpr int phaseRows = 17;

#if defined(POURTRAIT_PHASE_TIMERS)

#include <atomic>
#include <chrono>

// Nanoseconds per row and phase since the last reset (a thread's current
// phase counts up to its last switch).
struct PhaseTable {
  std::int64_t ns[phaseRows][phaseCount];
};

namespace phase_detail {
// Each row is written by its own thread only; atomics so that the table can
// be read while the helpers run.
struct alignas(64) Row {
  std::atomic<std::int64_t> ns[phaseCount];
};
inline Row rows[phaseRows];
struct Clock {
  int row = 0;
  Phase current = Phase::outside;
  std::int64_t since = 0;
};
inline thread_local Clock clock;
inline std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace phase_detail

// Counts the calling thread's time from now as `phase`; returns the phase it
// was in.
inline Phase phaseSwitch(Phase phase) {
  phase_detail::Clock& c = phase_detail::clock;
  const Phase was = c.current;
  const std::int64_t t = phase_detail::now();
  if (c.since != 0) {
    std::atomic<std::int64_t>& slot = phase_detail::rows[c.row].ns[static_cast<int>(c.current)];
    slot.store(slot.load(std::memory_order_relaxed) + (t - c.since), std::memory_order_relaxed);
  }
  c.since = t;
  c.current = phase;
  return was;
}

// Makes `row` the calling thread's row; its time from now on is counted as `start`.
inline void phaseThread(int row, Phase start) {
  phase_detail::clock.row = row < 0 || row >= phaseRows ? phaseRows - 1 : row;
  phase_detail::clock.since = 0;
  phaseSwitch(start);
}

inline PhaseTable phaseTimes() {
  PhaseTable table{};
  for (int r = 0; r < phaseRows; ++r)
    for (int p = 0; p < phaseCount; ++p)
      table.ns[r][p] = phase_detail::rows[r].ns[p].load(std::memory_order_relaxed);
  return table;
}

inline void resetPhaseTimes() {
  for (phase_detail::Row& r : phase_detail::rows)
    for (auto& v : r.ns) v.store(0, std::memory_order_relaxed);
}

// Counts the time until the end of the enclosing scope as `phase`.
class PhaseScope {
 public:
  explicit PhaseScope(Phase phase) : previous_(phaseSwitch(phase)) {}
  ~PhaseScope() { phaseSwitch(previous_); }
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Phase previous_;
};
#define PHASE_SCOPE(phase) const PhaseScope phaseScope_(phase)

#else

#define PHASE_SCOPE(phase) static_cast<void>(0)
inline void phaseThread(int, Phase) {}

#endif
