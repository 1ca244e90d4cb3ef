/*
 * Redirects one output stream through GoogleTest's capture while a callback runs, then splits the
 * collected text into lines.
 */
#include "korvanta/testing/capture_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korvanta::testing {

namespace {

// A final newline adds no empty line, but inner blank lines stay: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> stdout_lines_of(const std::function<void()>& body) {
  ::testing::internal::CaptureStdout();
  body();
  return lines_of(::testing::internal::GetCapturedStdout());
}

std::vector<std::string> stderr_lines_of(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return lines_of(::testing::internal::GetCapturedStderr());
}

}  // namespace korvanta::testing
