#pragma once
// Small text helpers shared across the core.
#include <filesystem>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::text {

bool is_valid_utf8(std::string_view s);

// Number of code points of UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(std::string_view s);

// Trims Unicode White_Space at both ends (the input must be UTF-8).
std::string_view trim(std::string_view s);
// Trims ASCII blanks (space, \t, \n, \v, \f, \r) only.
std::string_view trim_ascii(std::string_view s);

// The text as a double-quoted string literal: backslash escapes for quotes,
// backslashes and control characters (used where messages quote a value).
std::string quoted(std::string_view s);

Result<std::string> read_file(const std::filesystem::path& path);

// The system's text for an errno value, e.g. "No such file or directory"; safe
// on any thread (strerror shares one buffer between threads).
std::string errno_text(int error);

}  // namespace korvanta::text
