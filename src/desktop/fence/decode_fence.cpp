/*
 * Runs a decoder in a forked child under CPU and address-space limits and reads the picture back
 * through a pipe, with an optional face search in the same child afterwards. The child writes a
 * header, the reason for a failure and the pixels, then the search's header, problem text and
 * boxes; the parent reads them in that order as numbered phases. step never waits, waitAndStep
 * polls up to the deadline, and finish reaps the child and turns its end into a message. After a
 * start that asks before the pixels, the caller must call receivePixels to go on.
 */
#include "decode_fence.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "pipe_io.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define POURTRAIT_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define POURTRAIT_SANITIZED_BUILD 1
#endif
#endif

namespace {

using Header = FencedChild::Header;
using FaceHeader = FencedChild::FaceHeader;
// Held at both ends: the child cuts its list to this many, and the parent refuses a larger count
// before it sizes boxes_ by it.
constexpr std::uint32_t mostFaces = 64;

// Exit statuses that let the parent tell a lack of memory from other failures; a failed write
// exits with 1.
constexpr int outOfMemoryStatus = 3;
constexpr int searchOutOfMemoryStatus = 4;
constexpr std::uint32_t longestReason = 4096;

// The child's address space now, from /proc.
std::uint64_t addressSpaceNow() {
  // The first number in statm is the whole mapped size in pages. If it cannot be read the result
  // is 0, and a limit built on it is the budget alone.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return std::uint64_t{pages} * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

double cpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The search's budget, beside the decoder's: the soft limits rise to what is
// in use now plus the search's share, within the hard limits set at the start.
void allowTheSearch(const FenceLimits& limits) {
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  // CPU time counts from the child's start, so what is used is added. With 2.4 s used and a share
  // of 5 s, the soft limit becomes 2 + 1 + 5 = 8 s, the 1 covering the fraction cut off. It stays
  // below the hard limit so that SIGXCPU, which names the cause, comes before SIGKILL.
  cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max - 1,
                                  static_cast<rlim_t>(cpuSecondsUsed()) + 1 + static_cast<rlim_t>(limits.searchSeconds));
  setrlimit(RLIMIT_CPU, &cpu);
  if (limits.memoryBytes > 0) {
    rlimit memory{};
    getrlimit(RLIMIT_AS, &memory);
    memory.rlim_cur = std::min<rlim_t>(memory.rlim_max, addressSpaceNow() + limits.searchMemoryBytes);
    setrlimit(RLIMIT_AS, &memory);
  }
}

// Writes the header, the problem text and four doubles a face, as phases 3 to 5 of advance read
// them. An exception becomes a problem text, except for bad_alloc, which ends the child with a
// status that searchFailure puts into words.
void sendFace(int out, const FaceSearch& search, const RgbaPicture& picture) {
  std::string problem;
  std::vector<FaceBox> faces;
  try {
    faces = search(picture, problem);
  } catch (const std::bad_alloc&) {
    _exit(searchOutOfMemoryStatus);
  } catch (...) {  // a library's exception, whose text would name nothing useful
    problem = "no face search was possible (the face search failed)";
  }
  if (faces.size() > mostFaces) faces.resize(mostFaces);
  FaceHeader header;
  header.count = static_cast<std::uint32_t>(faces.size());
  header.problemLength = static_cast<std::uint32_t>(std::min<std::size_t>(problem.size(), longestReason));
  if (!writeAll(out, &header, sizeof header) || !writeAll(out, problem.data(), header.problemLength)) _exit(1);
  for (const FaceBox& f : faces) {
    const double box[4] = {f.x, f.y, f.width, f.height};
    if (!writeAll(out, box, sizeof box)) _exit(1);
  }
}

// Leaves by _exit, so that exit handlers and stdio buffers copied from the parent are not run or
// flushed here.
[[noreturn]] void runChild(int out, const std::function<RgbaPicture(std::string&)>& decode, const FenceLimits& limits,
                           const FaceSearch& search) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program
  // A write to a pipe the parent has closed then fails with an error instead of killing the child.
  signal(SIGPIPE, SIG_IGN);
  // The hard limits leave room for the search; the soft ones hold the decoder to its own share.
  const rlim_t searchSeconds = search ? static_cast<rlim_t>(limits.searchSeconds) + 1 : 0;
  // With 5 s for each task the soft limit is 5 s and the hard one 5 + 1 + 6 = 12 s.
  const rlimit cpu{static_cast<rlim_t>(limits.seconds), static_cast<rlim_t>(limits.seconds) + 1 + searchSeconds};
  setrlimit(RLIMIT_CPU, &cpu);
  if (limits.memoryBytes > 0) {
    // The child inherits the parent's mappings and RLIMIT_AS counts them, so the budget is added
    // to what is mapped already.
    const rlim_t space = addressSpaceNow() + limits.memoryBytes;
    const rlimit memory{space, space + (search ? limits.searchMemoryBytes : 0)};
    setrlimit(RLIMIT_AS, &memory);
  }
  std::string error;
  RgbaPicture picture;
  try {
    picture = decode(error);
  } catch (const std::bad_alloc&) {
    _exit(outOfMemoryStatus);
  }
  if (!error.empty()) picture = {};
  const Header header{picture.width, picture.height, picture.exact ? 1u : 0u,
                      static_cast<std::uint32_t>(std::min<std::size_t>(error.size(), longestReason))};
  const bool sent = writeAll(out, &header, sizeof header) && writeAll(out, error.data(), header.errorLength) &&
                    writeAll(out, picture.rgba.data(), picture.rgba.size());
  if (!sent) _exit(1);
  // The picture has been sent whole by now, so a search that crashes or runs out of its budget
  // costs the faces but not the picture.
  if (search && error.empty()) {
    allowTheSearch(limits);
    sendFace(out, search, picture);
  }
  _exit(0);
}

// Why a search that sent nothing failed, from how its child ended.
std::string searchFailure(bool late, int status, const FenceLimits& limits) {
  std::string why = "the face search crashed";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
    why = "the face search took longer than " + std::to_string(limits.searchSeconds) + " s";
  else if (late)
    why = "the face search had not ended after " + std::to_string(limits.wallSeconds) + " s of wall time";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == searchOutOfMemoryStatus)
    why = "the face search needed more than " + std::to_string(limits.searchMemoryBytes >> 20) + " MiB";
  return "no face search was possible (" + why + ")";
}

}  // namespace

FenceLimits decodingLimits() {
#ifdef POURTRAIT_SANITIZED_BUILD
  // Sanitizers reserve far more address space than a budget would allow, so there is no memory
  // limit, and the times are ten times the usual ones.
  return {0, 50, 0, 50, 300};
#else
  return {decodingBudget, 5, 128ull << 20, 5, 30};
#endif
}

// Covers an object dropped before finish: the child is killed, then waited for so that no zombie
// stays. After finish both fields are -1 and nothing is left to do.
FencedChild::~FencedChild() {
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// On false no child is running. decode and search work on the child's copy of ordinary memory, so
// the parent learns of their results through the pipe alone.
bool FencedChild::start(const std::function<RgbaPicture(std::string&)>& decode, const FenceLimits& limits,
                        const FaceSearch& search, bool askBeforePixels, std::string& error) {
  error.clear();
  limits_ = limits;
  searching_ = static_cast<bool>(search);
  askBefore_ = askBeforePixels;
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("cannot start the decoder (") + std::strerror(errno) + ")";
    return false;
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) {
    error = std::string("cannot start the decoder (") + std::strerror(errno) + ")";
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    runChild(fds[1], decode, limits, search);
  }
  // While the parent held a write end of its own, read would never report the end of the pipe
  // after the child's death.
  close(fds[1]);
  pid_ = child;
  fd_ = fds[0];
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  deadline_ = Clock::now() + std::chrono::seconds(limits.wallSeconds);
  phase_ = 0;
  expect(&header_, sizeof header_);
  return true;
}

// Names the next part for step to fill; data must stay in place until all n bytes are in. n may be
// 0, as for an empty reason, and step then goes straight to advance.
void FencedChild::expect(void* data, std::size_t n) {
  into_ = static_cast<std::uint8_t*>(data);
  left_ = n;
}

// Needs a size that advance has found plausible. The deadline starts afresh, so time spent waiting
// for receivePixels is not charged to the child.
void FencedChild::toPixels() {
  awaiting_ = false;
  picture_.width = header_.width;
  picture_.height = header_.height;
  picture_.exact = header_.exact != 0;
  picture_.rgba.resize(pictureBytes());
  deadline_ = Clock::now() + std::chrono::seconds(limits_.wallSeconds);
  phase_ = 2;
  expect(picture_.rgba.data(), picture_.rgba.size());
}

// A negative side would become a huge number, so the signs are tested first. Two sides of 2^31 - 1
// give just under 2^64, so 32-bit sizes cannot wrap.
std::uint64_t FencedChild::pictureBytes() const {
  return 4 * static_cast<std::uint64_t>(header_.width) * static_cast<std::uint64_t>(header_.height);
}

// Does nothing unless the pixels are being held back. Until it is called, step and waitAndStep
// return at once.
void FencedChild::receivePixels() {
  if (awaiting_) toPixels();
}

// One part read whole: on to the next, or done.
void FencedChild::advance() {
  switch (phase_) {
    case 0:  // the header
      if (header_.errorLength > longestReason) {
        done_ = true;
        return;
      }
      reason_.assign(header_.errorLength, '\0');
      phase_ = 1;
      expect(reason_.data(), reason_.size());
      return;
    case 1: {  // the decoder's reason, if it failed
      // Tells finish that the decoder's answer is whole; step takes it back if the pipe ends
      // within the pixels.
      received_ = true;
      // The size is checked before anything is allocated for it.
      const bool plausible = header_.width >= 0 && header_.height >= 0 && pictureBytes() <= maxDecodedBytes;
      if (!reason_.empty() || !plausible) {
        done_ = true;
      } else if (askBefore_) {
        awaiting_ = true;
      } else {
        toPixels();
      }
      return;
    }
    case 2:  // the pixels
      // From here finish returns the picture whatever becomes of the search, and a missed deadline
      // counts against the search.
      decoded_ = true;
      if (!searching_) {
        done_ = true;
        return;
      }
      // The search's answer, on a clock of its own.
      deadline_ = Clock::now() + std::chrono::seconds(limits_.wallSeconds);
      phase_ = 3;
      expect(&face_, sizeof face_);
      return;
    case 3:  // what the search found
      if (face_.problemLength > longestReason || face_.count > mostFaces) {
        done_ = true;
        return;
      }
      problem_.assign(face_.problemLength, '\0');
      boxes_.assign(4 * std::size_t{face_.count}, 0.0);
      phase_ = 4;
      expect(problem_.data(), problem_.size());
      return;
    case 4:
      phase_ = 5;
      expect(boxes_.data(), sizeof(double) * boxes_.size());
      return;
    // The boxes are in, and only now does finish accept the search's answer.
    default:
      searched_ = true;
      done_ = true;
      return;
  }
}

// Takes all that the pipe holds, perhaps through several phases in one call.
void FencedChild::step() {
  while (!done_ && !awaiting_) {
    if (left_ == 0) {
      advance();
      continue;
    }
    const ssize_t k = read(fd_, into_, left_);
    if (k > 0) {
      into_ += k;
      left_ -= static_cast<std::size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Looked at only when the pipe is empty, so bytes that have already arrived are still taken
      // after the deadline.
      if (Clock::now() >= deadline_) {
        (decoded_ ? searchLate_ : late_) = true;
        done_ = true;
      }
      return;
    }
    if (phase_ == 1 || phase_ == 2) received_ = false;  // the child went away part way
    done_ = true;                                       // the end of the pipe, or an error on it
  }
}

void FencedChild::waitAndStep() {
  if (done_ || awaiting_) return;
  // Rounded up: 0.3 ms left becomes 1 ms. As 0 it would skip the poll, and a caller's loop would
  // spin until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  pollfd watch{fd_, POLLIN, 0};
  if (left.count() > 0) poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
  step();
}

RgbaPicture FencedChild::finish(std::string& error, FaceAnswer* answer) {
  error.clear();
  // Closed before the wait, so that a child blocked on a full pipe gets an error and exits instead
  // of holding up waitpid.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  int status = 0;
  if (pid_ > 0) {
    // A child that has already ended keeps its own status despite the kill, so the tests below
    // still see its cause.
    if (!received_ || late_ || searchLate_) kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (decoded_) {
    if (answer != nullptr && searching_) {
      *answer = {};
      // Only boxes that lie on the picture are taken.
      for (std::size_t k = 0; searched_ && k + 4 <= boxes_.size(); k += 4) {
        const FaceBox f{boxes_[k], boxes_[k + 1], boxes_[k + 2], boxes_[k + 3]};
        // A NaN fails these comparisons and drops the box; 1e-6 forgives rounding at the far
        // edges.
        if (f.width > 0 && f.height > 0 && f.x >= 0 && f.y >= 0 && f.x + f.width <= picture_.width + 1e-6 &&
            f.y + f.height <= picture_.height + 1e-6)
          answer->faces.push_back(f);
      }
      answer->problem = searched_ ? problem_ : searchFailure(searchLate_, status, limits_);
    }
    // The picture is moved out, so a second call would not give it again.
    return std::move(picture_);
  }

  const bool plausible = header_.width >= 0 && header_.height >= 0 && pictureBytes() <= maxDecodedBytes;
  // Narrow causes come before wide ones: exit status 3 with nothing received would also match the
  // test for a crash.
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
    error = "decoding took longer than " + std::to_string(limits_.seconds) + " s";
  else if (late_)
    error = "decoding had not ended after " + std::to_string(limits_.wallSeconds) + " s of wall time";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == outOfMemoryStatus)
    error = "decoding needed more than " + std::to_string(limits_.memoryBytes >> 20) + " MiB";
  else if (WIFSIGNALED(status) || (!received_ && WIFEXITED(status) && WEXITSTATUS(status) != 0))
    error = "the decoder crashed on it";  // a sanitizer's report ends the child with a status instead of a signal
  else if (!received_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    error = "the decoder failed without saying why";
  else if (!reason_.empty())
    error = reason_;
  else if (!plausible)
    error = "the decoder returned an impossible size";
  else
    error = "the decoder failed without saying why";
  return {};
}

RgbaPicture decodeInChild(const std::function<RgbaPicture(std::string&)>& decode, const FenceLimits& limits,
                          std::string& error, const FaceSearch& search, FaceAnswer* answer) {
  FencedChild child;
  // The false matters: a child held back before its pixels is never done, and the loop below would
  // not end. Without an answer to fill, no search is run.
  if (!child.start(decode, limits, answer != nullptr ? search : FaceSearch{}, false, error)) return {};
  while (!child.done()) child.waitAndStep();
  return child.finish(error, answer);
}
