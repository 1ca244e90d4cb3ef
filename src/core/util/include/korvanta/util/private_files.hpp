#pragma once
// Files the program keeps under the user's folders are the user's alone:
// folders 0700, files 0600. Every file the program rewrites goes through
// replace_file, so a reader (or the next start after a kill) sees the old or
// the new file, never a torn one, and nobody else can slip a file or a link in.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::files {

// The bytes of the user's own regular file, reached without a link and at most
// `longest` bytes (none when there is no file), or why it is not read: "a
// link", "a folder", "not a regular file", "owned by user N", "larger than N
// KiB", or the system's text. A FIFO in its place never blocks the read.
Result<std::optional<std::string>> read_own_file(const std::filesystem::path& file, std::size_t longest);

// Makes every file and folder this process creates from now on private to the
// user (umask 077), remembering the umask it had. Call once at start, before any
// thread exists.
void keep_new_files_private();

// The umask the process started with: programs it starts (the text editor, the
// browser) get it back.
mode_t user_umask();

// The program's state folder: $XDG_STATE_HOME/{APP_IDENTIFIER}, else
// ~/.local/state/{APP_IDENTIFIER}; none without an absolute base.
std::optional<std::filesystem::path> app_state_dir();

// Creates the folder, and the missing folders above it, as 0700; an existing
// folder of the user's is tightened to 0700. The error is the system's text.
Result<void> make_private_dir(const std::filesystem::path& dir);

// Takes group and others' rights from the folder and everything below it that
// belongs to the user (folders 0700, files at most 0700), for folders an earlier
// version made with looser modes. Links are never followed; errors are ignored.
void tighten_tree(const std::filesystem::path& dir);

// The step of replace_file that failed, and the system's text.
struct ReplaceFailure {
  enum class Step { create, name_taken, write, set_mode, sync, close, rename, sync_folder };
  Step step = Step::create;
  std::string reason;
};

// Writes the bytes to a fresh file beside the target (".{name}.{tag}-{random}",
// created exclusively, never through a link), sets its mode, flushes it to disk,
// renames it over the target and flushes the folder. Until the rename the target
// is untouched; on a failure before it the new file is removed.
Result<void, ReplaceFailure> replace_file(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode = 0600, std::string_view tag = "tmp");
// The same for a text; the error is the system's text.
Result<void> replace_file(const std::filesystem::path& target, std::string_view text);

// Whether a name in the target's folder is a new file of replace_file for that
// target and tag (left behind when the process ended before the rename), or one
// an earlier version left ("{name}.tmp-{pid}-{n}").
bool is_replace_leftover(const std::filesystem::path& target, std::string_view name, std::string_view tag = "tmp");

// Removes those leftovers beside the target that belong to the user; the number removed.
std::size_t remove_replace_leftovers(const std::filesystem::path& target, std::string_view tag = "tmp");

}  // namespace korvanta::files
