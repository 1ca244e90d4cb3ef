#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing and precedence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored by precedence
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; no leading "v", no leading zeros.
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a has lower, equal or higher precedence than b.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace korvanta::update
