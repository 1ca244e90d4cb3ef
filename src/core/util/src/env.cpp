#include <cstdlib>
#include <mutex>

#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::env {

std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): nobody writes after start
  if (v == nullptr) return std::nullopt;
  std::string value(v);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::string> get_non_blank(const std::string& name) {
  auto v = get(name);
  if (!v || text::trim(*v).empty()) return std::nullopt;
  return v;
}

std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path current = std::filesystem::absolute(dir, ec);
  if (ec) return std::nullopt;
  while (true) {
    const auto candidate = current / ".env";
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

Result<void> apply_dotenv_file(const std::filesystem::path& path) {
  auto content = text::read_file(path);
  if (!content) return content.failure();
  const DotenvParse parsed = parse_dotenv(*content);
  for (const auto& [key, value] : parsed.vars) {
    ::setenv(key.c_str(), value.c_str(), 0);  // NOLINT(concurrency-mt-unsafe): single-threaded start
  }
  if (parsed.error) return fail(*parsed.error);
  return {};
}

void load_dotenv_at_startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    if (auto file = find_dotenv_upwards(cwd)) (void)apply_dotenv_file(*file);
  });
}

}  // namespace korvanta::env
