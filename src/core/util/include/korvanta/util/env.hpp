#pragma once
// Process environment access and .env files.
//
// glibc's environment is not thread-safe: setenv() while another thread calls
// getenv() is a data race. So .env files are applied to the environment once,
// at process start, before any thread exists (load_dotenv_at_startup); every
// later "load" only reads and reports, it never writes the environment.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::env {

// A copy of the variable's value, or none when unset or not valid UTF-8.
std::optional<std::string> get(const std::string& name);

// The value when it has non-blank content (kept untrimmed), else none.
std::optional<std::string> get_non_blank(const std::string& name);

// As get_non_blank, but none when a .env file supplied the value: for settings
// that only the process's own environment may change.
std::optional<std::string> get_non_blank_from_process(const std::string& name);

struct DotenvParse {
  std::vector<std::pair<std::string, std::string>> vars;  // in file order, up to the first bad line
  std::optional<std::string> error;                       // set when a line could not be parsed
};

// KEY=VALUE lines; blank lines and "#" comments skipped; an optional "export "
// prefix; single-quoted (literal) and double-quoted (with \n \t \" \\ \$ escapes)
// values; unquoted values end at " #" and are trimmed.
DotenvParse parse_dotenv(std::string_view text);

// Reads and parses a file; the error text names the problem.
Result<std::vector<std::pair<std::string, std::string>>> read_dotenv_file(const std::filesystem::path& path);

// The file ".env" in dir, or in the nearest directory above it.
std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& dir);

// The only keys a .env file may set: the program's own settings. Anything else
// (library search paths, modules loaded into the program, variables handed to
// the programs it starts) stays as the environment has it.
inline constexpr std::string_view PROGRAM_KEYS[] = {
    "DATABASE_URL",     "R2_ACCOUNT_ENDPOINT",         "R2_BUCKET",
    "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY",        "KORVANTA_IDENTITY_CERTS_URL",
    "KORVANTA_IDENTITY_EMULATOR_URL"};
bool is_program_key(std::string_view key);

// A .env file's text, when the file may be trusted by `user`: a regular file
// owned by the user or root, writable by neither group nor others, in a folder
// others may not write to (unless it has the sticky bit and belongs to the user
// or root, as /tmp does). The file is checked as opened.
struct DotenvRead {
  std::optional<std::string> text;     // the content, when read
  std::optional<std::string> refused;  // why the file is not trusted
  std::optional<std::string> error;    // it could not be read
};
DotenvRead read_trusted_dotenv(const std::filesystem::path& path, uid_t user);
DotenvRead read_trusted_dotenv(const std::filesystem::path& path);  // for this process's user

// "⚠️  Ignoring {path}: {reason}"
std::string dotenv_refused_line(const std::filesystem::path& path, std::string_view reason);

struct DotenvApplied {
  std::vector<std::string> applied;    // the keys set, in file order
  std::optional<std::string> refused;  // the file was not trusted (nothing applied)
  std::optional<std::string> error;    // unreadable, or a malformed line (the lines before it applied)
  bool ok() const { return !refused && !error; }
};

// Applies the program's keys that the environment does not hold yet (first value
// of a repeated key wins) from a trusted file; stops at a malformed line, keeping
// the lines before it. Writes the environment: only while the process has a
// single thread.
DotenvApplied apply_dotenv_file(const std::filesystem::path& path);
DotenvApplied apply_dotenv_file(const std::filesystem::path& path, uid_t user);

// The .env found from dir upwards, applied; a file that is not trusted is named
// with its reason in one line handed to warn.
DotenvApplied load_dotenv_from(const std::filesystem::path& dir, const std::function<void(std::string_view)>& warn);

// Once per process: load_dotenv_from the working directory, warnings on standard
// error, every other outcome ignored. main() calls it before any thread starts;
// later calls (database and object-store set-up) are no-ops.
void load_dotenv_at_startup();

// Sets a variable that tunes a library of this program (GDK, WebKit) unless the
// user has set it, and remembers its name: programs we start (the text editor,
// the browser) get the user's environment, not our tuning.
// Writes the environment: only while the process has a single thread.
void set_for_own_libraries(const std::string& name, const std::string& value);

// The names set_for_own_libraries set, in the order it set them.
std::vector<std::string> names_set_for_own_libraries();

}  // namespace korvanta::env
