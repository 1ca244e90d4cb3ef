#pragma once
// Collects what a block of code prints on standard output or standard error, line by line.
#include <functional>
#include <string>
#include <vector>

namespace korvanta::testing {

std::vector<std::string> stdout_lines_of(const std::function<void()>& body);
std::vector<std::string> stderr_lines_of(const std::function<void()>& body);

}  // namespace korvanta::testing
