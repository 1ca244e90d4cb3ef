#pragma once
// Replacing a small file whole: the text goes to a fresh file beside the
// target, is flushed to disk and renamed over the target, so readers see the
// old or the new file, never a torn one. The new file keeps the old one's
// permissions. The error is the operating system's text; on failure nothing
// is left behind.
#include <filesystem>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::settings {

Result<void> replace_file(const std::filesystem::path& target, const std::string& text);

}  // namespace korvanta::settings
