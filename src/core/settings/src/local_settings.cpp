#include "korvanta/settings/local_settings.hpp"
#include "korvanta/settings/replace_file.hpp"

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

using text::errno_text;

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

// Writes the text to a fresh file beside the target, flushes it to disk and
// renames it over the target, so readers see the old or the new file, never a
// torn one.
Result<void> replace_file(const fs::path& target, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  // The new file keeps the permissions the user gave the old one.
  if (struct stat old{}; ::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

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
  std::error_code ec;
  fs::create_directories(*dir_, ec);  // a failure shows up when the file is read or written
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
  if (auto written = replace_file(target, text); !written) {
    return fail("Failed to write settings: " + written.error());
  }
  return {};
}

}  // namespace korvanta::settings
