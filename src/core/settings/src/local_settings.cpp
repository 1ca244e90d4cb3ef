#include "korvanta/settings/local_settings.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "korvanta/util/env.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::settings {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFileName = "local_settings.json";

// Every writer of this process goes through this lock; the directory lock below
// keeps writers of other processes out for the same read-modify-write.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path> absolute_dir_from(const char* var) {
  auto v = env::get(var);
  if (!v || v->empty()) return std::nullopt;
  fs::path p(*v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

bool starts_with_bom(std::string_view s) { return s.starts_with("\xEF\xBB\xBF"); }

// An advisory lock on the directory, held while the file is loaded, changed and
// replaced. Waits at most a few seconds; a lock that cannot be had is not fatal
// (the in-process lock still serialises this process's writers).
class DirLock {
 public:
  // Closing the descriptor releases the lock.
  explicit DirLock(const fs::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  util::UniqueFd fd_;
};

}  // namespace

std::optional<fs::path> app_config_dir() {
  auto base = absolute_dir_from("XDG_CONFIG_HOME");
  if (!base) {
    auto home = absolute_dir_from("HOME");
    if (!home) return std::nullopt;
    base = *home / ".config";
  }
  return *base / std::string(APP_IDENTIFIER);
}

LocalSettingsFile LocalSettingsFile::for_app() { return LocalSettingsFile(app_config_dir()); }

LocalSettingsFile::LocalSettingsFile(std::optional<fs::path> config_dir) : dir_(std::move(config_dir)) {}

json::Value parse_local_settings(std::string_view text) {
  // The JSON reader would skip a byte-order mark silently; the file format has none.
  if (starts_with_bom(text) || !text::is_valid_utf8(text)) return json::Value::object();
  json::Value v = json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_object()) return json::Value::object();
  return v;
}

std::optional<fs::path> LocalSettingsFile::local_settings_path() const {
  if (!dir_) return std::nullopt;
  (void)files::make_private_dir(*dir_);  // a failure shows up when the file is read or written
  return *dir_ / kFileName;
}

json::Value LocalSettingsFile::load_local_settings() const {
  auto path = local_settings_path();
  if (!path) return json::Value::object();
  auto text = text::read_file(*path);
  if (!text) return json::Value::object();
  return parse_local_settings(*text);
}

bool LocalSettingsFile::read_bool_setting(std::string_view key, bool default_value) const {
  const json::Value obj = load_local_settings();
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return default_value;
  return it->get<bool>();
}

Result<void> LocalSettingsFile::write_bool_setting(std::string_view key, bool value) const {
  auto path = local_settings_path();
  if (!path) return fail("Could not resolve app config dir");

  const std::lock_guard lock(write_mutex());
  const DirLock dir_lock(*dir_);
  json::Value obj = load_local_settings();
  obj[std::string(key)] = value;

  std::string text;
  try {
    text = obj.dump(2);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  // A settings file that is a link is replaced where it points, so the link stays.
  std::error_code ec;
  fs::path target = fs::canonical(*path, ec);
  if (ec) target = *path;
  if (auto written = files::replace_file(target, text); !written) {
    return fail("Failed to write settings: " + written.error());
  }
  return {};
}

void LocalSettingsFile::tidy_at_start() const {
  auto path = local_settings_path();
  if (!path) return;
  files::tighten_tree(*dir_);
  // Under the writers' locks: a write of another instance is never cut short.
  const std::lock_guard lock(write_mutex());
  const DirLock dir_lock(*dir_);
  (void)files::remove_replace_leftovers(*path);
}

}  // namespace korvanta::settings
