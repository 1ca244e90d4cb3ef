#pragma once
// Atomic replacement of the program's executable: a new file beside it
// (exclusive create, the target's mode), written, flushed to disk and renamed
// over the target, then the folder flushed. The running file is never opened
// for writing; on any failure the new file is removed and the target is untouched.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::update {

// The new file is ".{name}.update-{random}" beside the target (files::replace_file).
inline constexpr std::string_view kUpdateTag = "update";

Result<void> install_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// At start: removes the new files of an install that a kill interrupted; the number removed.
std::size_t remove_interrupted_updates(const std::filesystem::path& target);

// The program's own file as /proc/self/exe names it; read it at start, before
// any replacement (afterwards the link reads "... (deleted)").
Result<std::filesystem::path> running_executable_path();

}  // namespace korvanta::update
