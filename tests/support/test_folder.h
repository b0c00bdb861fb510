// A folder of the running test's own under the system's temporary folder,
// named after the area, the process and the test, and empty when it is given.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline std::filesystem::path FreshTestFolder(const std::string& area) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("hostsim-" + area + "-" + std::to_string(::getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
