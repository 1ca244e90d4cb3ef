#pragma once
// The rule every tag name the commands store must pass: trimmed, 1 to 50 code points.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/util/text.hpp"

namespace korvanta::clips::detail {

inline constexpr std::size_t kMaxTagNameLength = 50;
inline constexpr const char* kBadTagName = "Tag name must be between 1 and 50 characters";

// The trimmed name when it has 1 to 50 code points.
inline std::optional<std::string> valid_tag_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  const std::size_t n = text::utf8_length(trimmed);
  if (n < 1 || n > kMaxTagNameLength) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace korvanta::clips::detail
