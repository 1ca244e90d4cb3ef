#pragma once
// Looks for a .env file next to the working directory and reports what it finds.
//
// The environment itself is filled once at process start (env::load_dotenv_at_startup);
// this runs on worker threads, where writing the environment would race with every
// getenv, so it only reads and parses the file and prints the outcome.
#include <functional>
#include <string_view>

namespace korvanta {

// Tries ".env", "./.env", "../.env", "../../.env" (relative to the working directory)
// and prints one line per file tried plus the outcome to standard output. A file
// that may not be trusted (env::read_trusted_dotenv) counts as not loaded, with
// one more line naming the reason.
void load_env_file();

// Same, handing each line (without its newline) to `print` (for tests).
void load_env_file(const std::function<void(std::string_view)>& print);

}  // namespace korvanta
