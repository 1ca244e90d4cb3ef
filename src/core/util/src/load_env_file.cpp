/*
 * Looks for a .env file in the working folder and up to two folders above it, reporting each step
 * through the given print function. The first file that is read and parsed without error ends the
 * search.
 */
#include "korvanta/util/load_env_file.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "korvanta/util/console.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta {

void load_env_file(const std::function<void(std::string_view)>& print) {
  constexpr std::array<std::string_view, 4> candidates = {".env", "./.env", "../.env", "../../.env"};
  for (const std::string_view candidate : candidates) {
    const std::filesystem::path path(candidate);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) continue;
    print("📁 Loading .env from: " + std::string(candidate));
    const env::DotenvRead read = env::read_trusted_dotenv(path);
    // A refusal is reported but does not end the search; the next candidate still gets its turn.
    if (read.refused) print(env::dotenv_refused_line(path, *read.refused));
    if (read.text && !env::parse_dotenv(*read.text).error) {
      print("✅ Successfully loaded .env from: " + std::string(candidate));
      return;
    }
  }
  print("⚠️  No .env file found, using existing environment variables");
}

void load_env_file() { load_env_file(console::out); }

}  // namespace korvanta
