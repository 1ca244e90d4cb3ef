#pragma once
// Which organization was signed in when the program last ended. The session
// itself lives in memory and the page restores it a few seconds after a start;
// capture holds the clips copied meanwhile for this organization instead of
// dropping them. Kept in the user's state folder (folder 0700, file 0600).
#include <filesystem>
#include <optional>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::session {

// $XDG_STATE_HOME (when absolute, else $HOME/.local/state)/com.velun.korvanta/signed-in.json;
// none when neither resolves.
std::optional<std::filesystem::path> default_saved_sign_in_file();

// The organization the file names; none when there is no file. A file that
// cannot be read, is not the user's own regular file (a link, a folder) or
// names no organization fails with the reason.
Result<std::optional<std::string>> read_saved_sign_in(const std::filesystem::path& file);

// Once, at start: reads the file (organization_saved_at_start), then keeps it
// up to date: every sign-in writes its organization there, every sign-out
// removes it. A file that is not read counts as no saved sign-in and is named
// in one line on standard error ("⚠️ Saved sign-in not read ({why}): {path}");
// any other failure is printed there too and changes nothing else.
void keep_sign_in_saved(const std::filesystem::path& file);

// What keep_sign_in_saved read at start; none before it ran or when nobody was
// signed in at the last end.
std::optional<std::string> organization_saved_at_start();

// Stops keeping the file and forgets what was read (tests).
void stop_keeping_sign_in_for_testing();

}  // namespace korvanta::session
