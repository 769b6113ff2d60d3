// A test photo read as the program reads it, whatever its format; the test
// that asked for it fails if it cannot be read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "decode.h"
#include "picture.h"

inline RgbaPicture loadTestPhoto(const char* path) {
  std::string error;
  RgbaPicture picture = readPicture(path, decodeAnyPicture, error);
  EXPECT_EQ(error, "") << path;
  return picture;
}
