// Decoding a stranger's picture behind a fence: the sniffing, the decoding and
// every analysis of the decoded pixels (the face search) run in a child
// process under limits on memory, CPU time and wall time, and only the decoded
// RGBA and the face box come back, over a pipe, their sizes checked before
// they are used. A decoder that crashes, hangs or runs away with memory
// becomes one line naming the file and the reason; a face search that does
// so costs only the face. This process never runs either.
//
// The child is forked before SDL, the window and the large pool are set up,
// so it inherits none of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framing.h"
#include "picture.h"

// The limits on time are on CPU time, which a busy machine does not use up:
// a picture that decodes in 3 s alone decodes in 3 s of CPU time with other
// programs sharing its core. The wall-time limit, far longer, catches only a
// child that waits for something that never comes.
struct FenceLimits {
  std::uint64_t memoryBytes = 0;  // address space beyond the child's size at the start; 0: no limit
  int seconds = 5;                // CPU time to decode
  // The face search's own budget, once the picture is decoded: address space
  // beyond the child's size then, and CPU time.
  std::uint64_t searchMemoryBytes = 0;
  int searchSeconds = 5;
  // Wall time for each step: decoding, handing the pixels over, the search.
  int wallSeconds = 30;
};

// The program's limits: decodingBudget (1.5 times maxDecodedBytes) of memory
// and 5 s of CPU time to decode, then 128 MiB and 5 s more to search for a
// face, each within 30 s of wall time. Under a sanitizer, whose shadow memory
// rules out an address-space limit, there is no memory limit and the times
// are ten times longer.
FenceLimits decodingLimits();

// A face search run in the child on the decoded picture (findFaces): the
// faces, largest first.
using FaceSearch = std::function<std::vector<FaceBox>(const RgbaPicture& picture, std::string& problem)>;

// What the search found, or why no search was possible: its own problem
// (the detector cannot be loaded), or "no face search was possible (the face
// search crashed)", "(... took longer than 5 s)" (of CPU time), "(... had not
// ended after 30 s of wall time)", "(... needed more than N MiB)".
struct FaceAnswer {
  std::vector<FaceBox> faces;
  std::string problem;
};

// Runs `decode` in a child process under `limits` and returns what it
// decoded. On failure returns an empty picture and sets `error` to the
// decoder's own reason, or to why the child failed: "the decoder crashed on
// it", "decoding took longer than 5 s" (of CPU time), "decoding had not ended
// after 30 s of wall time", "decoding needed more than N MiB".
// With `answer`, the child then runs `search` on the picture under the
// search's own limits, and `answer` holds what it found; a search that fails
// leaves the picture as it is.
RgbaPicture decodeInChild(const std::function<RgbaPicture(std::string& error)>& decode, const FenceLimits& limits,
                          std::string& error, const FaceSearch& search = {}, FaceAnswer* answer = nullptr);

// One fenced child under way, for a caller that keeps several going at once
// (the picture server): started, given whatever its pipe brings each time
// poll says there is some, and finished once done. decodeInChild is one of
// these run to its end.
class FencedChild {
 public:
  using Clock = std::chrono::steady_clock;
  // What the child sends before the pixels, and after them when it searches:
  // this, the problem's text, then `count` boxes of four doubles.
  struct Header {
    std::int32_t width = 0, height = 0;
    std::uint32_t exact = 0, errorLength = 0;
  };
  struct FaceHeader {
    std::uint32_t count = 0, problemLength = 0;
  };

  FencedChild() = default;
  FencedChild(const FencedChild&) = delete;
  FencedChild& operator=(const FencedChild&) = delete;
  ~FencedChild();  // a child not finished is killed and reaped

  // Forks the child, which runs `decode`, then `search` if there is one.
  // With `askBeforePixels`, the pixels are not read until receivePixels():
  // the child waits, its wall clock stopped, until its caller has room.
  bool start(const std::function<RgbaPicture(std::string& error)>& decode, const FenceLimits& limits,
             const FaceSearch& search, bool askBeforePixels, std::string& error);

  pid_t pid() const { return pid_; }
  // The pipe to poll for input; -1 while nothing is to be read from it.
  int fd() const { return done_ || awaiting_ ? -1 : fd_; }
  Clock::time_point deadline() const { return deadline_; }

  // Reads whatever has come, without waiting, and notes a deadline passed.
  void step();
  // Waits until something comes or the deadline passes, then steps.
  void waitAndStep();
  bool done() const { return done_; }

  // With askBeforePixels: the picture's size, once the child has said it,
  // and its pixels then read on a wall clock of their own.
  bool awaitingPixels() const { return awaiting_; }
  std::uint64_t pictureBytes() const;
  void receivePixels();

  // Once done: the picture, or why there is none; and the search's answer
  // when there was a search.
  RgbaPicture finish(std::string& error, FaceAnswer* answer);

 private:
  void expect(void* data, std::size_t n);
  void advance();
  void toPixels();

  pid_t pid_ = -1;
  int fd_ = -1;
  FenceLimits limits_;
  bool searching_ = false, askBefore_ = false;
  Clock::time_point deadline_{};
  // What is being read, and where it goes.
  int phase_ = 0;
  std::uint8_t* into_ = nullptr;
  std::size_t left_ = 0;
  bool done_ = false, awaiting_ = false, received_ = false, decoded_ = false, searched_ = false;
  bool late_ = false, searchLate_ = false;
  Header header_;
  FaceHeader face_;
  std::string reason_, problem_;
  std::vector<double> boxes_;
  RgbaPicture picture_;
};
