#include "korvanta/testing/capture_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvanta::testing {

std::vector<std::string> stdout_lines_of(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvanta::testing
