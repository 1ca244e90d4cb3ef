#include <cstdlib>
#include <mutex>
#include <set>

#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::env {
namespace {

// Names a .env file put into the environment.
std::mutex dotenv_names_mutex;
std::set<std::string, std::less<>>& dotenv_names() {
  static std::set<std::string, std::less<>> names;
  return names;
}

std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_own_libraries(const std::string& name, const std::string& value) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): called before any thread exists
  if (std::getenv(name.c_str()) != nullptr || setenv(name.c_str(), value.c_str(), 0) != 0) return;
  std::lock_guard lock(own_names_mutex);
  own_names().push_back(name);
}

std::vector<std::string> names_set_for_own_libraries() {
  std::lock_guard lock(own_names_mutex);
  return own_names();
}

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

std::optional<std::string> get_non_blank_from_process(const std::string& name) {
  {
    std::lock_guard lock(dotenv_names_mutex);
    if (dotenv_names().contains(name)) return std::nullopt;
  }
  return get_non_blank(name);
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
    if (std::getenv(key.c_str()) != nullptr) continue;  // NOLINT(concurrency-mt-unsafe): single-threaded start
    ::setenv(key.c_str(), value.c_str(), 0);            // NOLINT(concurrency-mt-unsafe): single-threaded start
    std::lock_guard lock(dotenv_names_mutex);
    dotenv_names().insert(key);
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
