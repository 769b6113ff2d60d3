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

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framing.h"
#include "picture.h"

struct FenceLimits {
  std::uint64_t memoryBytes = 0;  // address space beyond the child's size at the start; 0: no limit
  int seconds = 5;                // CPU and wall time
  // The face search's own budget, once the picture is decoded: address space
  // beyond the child's size then, and CPU and wall time.
  std::uint64_t searchMemoryBytes = 0;
  int searchSeconds = 5;
};

// The program's limits: decodingBudget (1.5 times maxDecodedBytes) of memory
// and 5 s to decode, then 128 MiB and 5 s more to search for a face. Under a
// sanitizer, whose shadow memory rules out an address-space limit, there is
// no memory limit and the times are ten times longer.
FenceLimits decodingLimits();

// A face search run in the child on the decoded picture (findFaces): the
// faces, largest first.
using FaceSearch = std::function<std::vector<FaceBox>(const RgbaPicture& picture, std::string& problem)>;

// What the search found, or why no search was possible: its own problem
// (the detector cannot be loaded), or "no face search was possible (the face
// search crashed)", "(... took longer than 5 s)", "(... needed more than N MiB)".
struct FaceAnswer {
  std::vector<FaceBox> faces;
  std::string problem;
};

// Runs `decode` in a child process under `limits` and returns what it
// decoded. On failure returns an empty picture and sets `error` to the
// decoder's own reason, or to why the child failed: "the decoder crashed on
// it", "decoding took longer than 5 s", "decoding needed more than N MiB".
// With `answer`, the child then runs `search` on the picture under the
// search's own limits, and `answer` holds what it found; a search that fails
// leaves the picture as it is.
RgbaPicture decodeInChild(const std::function<RgbaPicture(std::string& error)>& decode, const FenceLimits& limits,
                          std::string& error, const FaceSearch& search = {}, FaceAnswer* answer = nullptr);
