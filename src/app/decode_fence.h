// Decoding a stranger's picture behind a fence: the sniffing and decoding run
// in a child process under limits on memory, CPU time and wall time, and only
// the decoded RGBA comes back, over a pipe, its size checked before it is
// used. A decoder that crashes, hangs or runs away with memory becomes one
// line naming the file and the reason; this process never runs it.
//
// The child is forked before SDL, the window and the large pool are set up,
// so it inherits none of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "picture.h"

struct FenceLimits {
  std::uint64_t memoryBytes = 0;  // address space beyond the child's size at the start; 0: no limit
  int seconds = 5;                // CPU and wall time
};

// The program's limits: decodingBudget (1.5 times maxDecodedBytes) of memory and 5 s. Under a
// sanitizer, whose shadow memory rules out an address-space limit, there is
// no memory limit and the time is ten times longer.
FenceLimits decodingLimits();

// Runs `decode` in a child process under `limits` and returns what it
// decoded. On failure returns an empty picture and sets `error` to the
// decoder's own reason, or to why the child failed: "the decoder crashed on
// it", "decoding took longer than 5 s", "decoding needed more than N MiB".
RgbaPicture decodeInChild(const std::function<RgbaPicture(std::string& error)>& decode, const FenceLimits& limits,
                          std::string& error);
