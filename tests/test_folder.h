// A folder of the running test's own under the system's temporary one, named
// by its kind, the process and the test, so that tests run side by side
// (ctest -j) never share one. Made here; the caller removes it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path makeTestFolder(const std::string& kind) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pourtrait-" + kind + "-" + std::to_string(getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir;
}
