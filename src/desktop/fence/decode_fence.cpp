#include "decode_fence.h"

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

// What the child sends before the pixels.
struct Header {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t exact = 0;
  std::uint32_t errorLength = 0;
};

// What the child sends after the pixels when it searches for faces: this,
// the problem's text, then `count` boxes of four doubles (x, y, width, height).
struct FaceHeader {
  std::uint32_t count = 0;
  std::uint32_t problemLength = 0;
};
constexpr std::uint32_t mostFaces = 64;

constexpr int outOfMemoryStatus = 3;
constexpr int searchOutOfMemoryStatus = 4;
constexpr std::uint32_t longestReason = 4096;

// The child's address space now, from /proc.
std::uint64_t addressSpaceNow() {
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

[[noreturn]] void runChild(int out, const std::function<RgbaPicture(std::string&)>& decode, const FenceLimits& limits,
                           const FaceSearch& search) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the program
  signal(SIGPIPE, SIG_IGN);
  // The hard limits leave room for the search; the soft ones hold the decoder to its own share.
  const rlim_t searchSeconds = search ? static_cast<rlim_t>(limits.searchSeconds) + 1 : 0;
  const rlimit cpu{static_cast<rlim_t>(limits.seconds), static_cast<rlim_t>(limits.seconds) + 1 + searchSeconds};
  setrlimit(RLIMIT_CPU, &cpu);
  if (limits.memoryBytes > 0) {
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
  if (search && error.empty()) {
    allowTheSearch(limits);
    sendFace(out, search, picture);
  }
  _exit(0);
}

// Why a search that sent nothing failed, from how its child ended.
std::string searchFailure(bool late, int status, const FenceLimits& limits) {
  std::string why = "the face search crashed";
  if (late || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU))
    why = "the face search took longer than " + std::to_string(limits.searchSeconds) + " s";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == searchOutOfMemoryStatus)
    why = "the face search needed more than " + std::to_string(limits.searchMemoryBytes >> 20) + " MiB";
  return "no face search was possible (" + why + ")";
}

}  // namespace

FenceLimits decodingLimits() {
#ifdef POURTRAIT_SANITIZED_BUILD
  return {0, 50, 0, 50};
#else
  return {decodingBudget, 5, 128ull << 20, 5};
#endif
}

RgbaPicture decodeInChild(const std::function<RgbaPicture(std::string&)>& decode, const FenceLimits& limits,
                          std::string& error, const FaceSearch& search, FaceAnswer* answer) {
  error.clear();
  int fds[2];
  if (pipe(fds) != 0) {
    error = std::string("cannot start the decoder (") + std::strerror(errno) + ")";
    return {};
  }
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child < 0) {
    error = std::string("cannot start the decoder (") + std::strerror(errno) + ")";
    close(fds[0]);
    close(fds[1]);
    return {};
  }
  if (child == 0) {
    close(fds[0]);
    runChild(fds[1], decode, limits, answer != nullptr ? search : FaceSearch{});
  }
  close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.seconds);
  RgbaPicture picture;
  Header header;
  bool late = false;
  bool received = readAll(fds[0], &header, sizeof header, deadline, &late);
  std::string reason(received ? std::min(header.errorLength, longestReason) : 0, '\0');
  if (received)
    received = header.errorLength <= longestReason && readAll(fds[0], reason.data(), reason.size(), deadline, &late);
  // The size is checked before anything is allocated for it.
  const bool plausible = header.width >= 0 && header.height >= 0 &&
                         std::uint64_t(header.width) * std::uint64_t(header.height) * 4 <= maxDecodedBytes;
  if (received && reason.empty() && plausible) {
    picture.width = header.width;
    picture.height = header.height;
    picture.exact = header.exact != 0;
    picture.rgba.resize(4 * static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height));
    received = readAll(fds[0], picture.rgba.data(), picture.rgba.size(), deadline, &late);
  }
  const bool decoded = received && !late && reason.empty() && plausible;
  // The search's answer, on a clock of its own.
  bool searched = false, searchLate = false;
  FaceHeader face;
  std::string problem;
  std::vector<double> boxes;
  if (decoded && answer != nullptr && search) {
    const auto searchDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.searchSeconds + 1);
    searched = readAll(fds[0], &face, sizeof face, searchDeadline, &searchLate) &&
               face.problemLength <= longestReason && face.count <= mostFaces;
    problem.resize(searched ? face.problemLength : 0);
    boxes.resize(searched ? 4 * face.count : 0);
    searched = searched && readAll(fds[0], problem.data(), problem.size(), searchDeadline, &searchLate) &&
               readAll(fds[0], boxes.data(), sizeof(double) * boxes.size(), searchDeadline, &searchLate);
  }
  close(fds[0]);
  if (!received || late || searchLate) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (decoded) {
    if (answer != nullptr && search) {
      *answer = {};
      // Only boxes that lie on the picture are taken.
      for (std::size_t k = 0; searched && k + 4 <= boxes.size(); k += 4) {
        const FaceBox f{boxes[k], boxes[k + 1], boxes[k + 2], boxes[k + 3]};
        if (f.width > 0 && f.height > 0 && f.x >= 0 && f.y >= 0 && f.x + f.width <= picture.width + 1e-6 &&
            f.y + f.height <= picture.height + 1e-6)
          answer->faces.push_back(f);
      }
      answer->problem = searched ? problem : searchFailure(searchLate, status, limits);
    }
    return picture;
  }

  const bool tooLong = late || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU);
  if (tooLong)
    error = "decoding took longer than " + std::to_string(limits.seconds) + " s";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == outOfMemoryStatus)
    error = "decoding needed more than " + std::to_string(limits.memoryBytes >> 20) + " MiB";
  else if (WIFSIGNALED(status) || (!received && WIFEXITED(status) && WEXITSTATUS(status) != 0))
    error = "the decoder crashed on it";  // a sanitizer's report ends the child with a status instead of a signal
  else if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    error = "the decoder failed without saying why";
  else if (!reason.empty())
    error = reason;
  else if (!plausible)
    error = "the decoder returned an impossible size";
  else
    error = "the decoder failed without saying why";
  return {};
}
