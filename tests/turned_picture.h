// A test picture turned by the face search's own turn, channel by channel,
// into a copy that holds all of it (its corners the edges repeated): how the
// tests make leaning heads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture.h"
#include "turn.h"

inline RgbaPicture turnedPicture(const RgbaPicture& picture, int degrees) {
  RgbaPicture out;
  turnedSize(degrees, picture.width, picture.height, out.width, out.height);
  out.rgba.assign(4 * static_cast<std::size_t>(out.width) * out.height, 255);
  const std::size_t n = static_cast<std::size_t>(picture.width) * picture.height;
  std::vector<std::uint8_t> channel(n), turnedChannel(static_cast<std::size_t>(out.width) * out.height);
  for (int c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < n; ++k) channel[k] = picture.rgba[4 * k + c];
    turnGrey(channel.data(), picture.width, picture.height, degrees, turnedChannel.data(), out.width, out.height);
    for (std::size_t k = 0; k < turnedChannel.size(); ++k) out.rgba[4 * k + c] = turnedChannel[k];
  }
  return out;
}
