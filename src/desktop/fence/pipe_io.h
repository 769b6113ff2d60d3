// Whole reads and writes on the pipes to the program's child processes (the
// decoding fence, the picture server): a short read or write is resumed, an
// interrupted one tried again.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// Writes all n bytes; false if the reader went away.
inline bool writeAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Reads exactly n bytes; false if the writer went away first, or if the
// deadline, when there is one, passes (then `late` is set).
inline bool readAll(int fd, void* data, std::size_t n,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                    bool* late = nullptr) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (n > 0) {
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      pollfd watch{fd, POLLIN, 0};
      const int ready = left.count() > 0 ? poll(&watch, 1, static_cast<int>(left.count())) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0 && late != nullptr) *late = true;
      if (ready <= 0) return false;
    }
    const ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}
