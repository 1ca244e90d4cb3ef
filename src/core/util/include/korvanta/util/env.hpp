#pragma once
// Process environment access and .env files.
//
// glibc's environment is not thread-safe: setenv() while another thread calls
// getenv() is a data race. So .env files are applied to the environment once,
// at process start, before any thread exists (load_dotenv_at_startup); every
// later "load" only reads and reports, it never writes the environment.
#include <filesystem>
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

// Applies the variables that the environment does not hold yet (first value of a
// repeated key wins); stops at a malformed line, keeping the lines before it.
// Writes the environment: only while the process has a single thread.
Result<void> apply_dotenv_file(const std::filesystem::path& path);

// Once per process: applies the .env found from the working directory upwards.
// Every outcome is ignored. main() calls it before any thread starts; later
// calls (database and object-store set-up) are no-ops.
void load_dotenv_at_startup();

// Sets a variable that tunes a library of this program (GDK, WebKit) unless the
// user has set it, and remembers its name: programs we start (the text editor,
// the browser) get the user's environment, not our tuning.
// Writes the environment: only while the process has a single thread.
void set_for_own_libraries(const std::string& name, const std::string& value);

// The names set_for_own_libraries set, in the order it set them.
std::vector<std::string> names_set_for_own_libraries();

}  // namespace korvanta::env
