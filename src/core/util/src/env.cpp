/*
 * Reads environment variables and, at process start, fills missing ones from the nearest .env
 * file. load_dotenv_at_startup searches upwards from the working directory, checks the owner and
 * mode of the file and the mode of its folders, parses the text and sets only program keys that
 * are not set yet. Names set this way are remembered, so that get_non_blank_from_process can leave
 * them out. Writes to the environment belong before the first thread starts: the mutexes guard the
 * name lists, not getenv or setenv.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>

#include "korvanta/util/console.hpp"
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

// Names that set_for_own_libraries itself added; one that was set before is not listed.
std::mutex own_names_mutex;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

// Why a file may not be trusted, or none.
std::optional<std::string> untrusted_file(const struct stat& st, uid_t user) {
  if (!S_ISREG(st.st_mode)) return std::string("it is not a regular file");
  if (st.st_uid != user && st.st_uid != 0) return std::string("it belongs to another user");
  // Reading by others is allowed: mode 0644 passes, 0664 does not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("group or others may write to it");
  return std::nullopt;
}

// In a folder others may write to, they may put their own file in place of
// this one, unless the sticky bit keeps them from renaming what is not theirs
// and the folder belongs to the user or root.
std::optional<std::string> untrusted_folder(const std::filesystem::path& folder, const struct stat& st, uid_t user) {
  // 0755 passes, 0777 is refused, and 1777 passes when the user or root owns the folder.
  if ((st.st_mode & S_IWOTH) == 0) return std::nullopt;
  if ((st.st_mode & S_ISVTX) != 0 && (st.st_uid == user || st.st_uid == 0)) return std::nullopt;
  return "others may write to its folder " + folder.string();
}

// Gives the folder that holds the name and, when a link leads elsewhere, also the folder of the
// file it points to.
std::vector<std::filesystem::path> folders_of(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  folders.push_back(ec ? path.parent_path() : absolute.parent_path());
  const auto real = std::filesystem::canonical(path, ec);
  if (!ec && real.parent_path() != folders.front()) folders.push_back(real.parent_path());
  return folders;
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
  // A value that is not UTF-8 counts as unset, which also meets the precondition of text::trim in
  // get_non_blank.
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
    // A variable the process was started with is not in this set even when the file names it too,
    // as apply_dotenv_file skips it.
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
    // The root is its own parent, which ends the walk: from /a/b the order is /a/b/.env, /a/.env,
    // /.env.
    if (!current.has_parent_path() || current.parent_path() == current) return std::nullopt;
    current = current.parent_path();
  }
}

bool is_program_key(std::string_view key) {
  return std::find(std::begin(PROGRAM_KEYS), std::end(PROGRAM_KEYS), key) != std::end(PROGRAM_KEYS);
}

std::string dotenv_refused_line(const std::filesystem::path& path, std::string_view reason) {
  return "\u26A0\uFE0F  Ignoring " + path.string() + ": " + std::string(reason);
}

// Exactly one of text, error and refused is set on return; an empty file gives an empty text.
DotenvRead read_trusted_dotenv(const std::filesystem::path& path, uid_t user) {
  DotenvRead out;
  // O_NONBLOCK keeps a FIFO under this name from blocking the open, and O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    out.error = text::errno_text(errno);
    return out;
  }
  struct stat file {};
  // Asks about the open descriptor, so the file checked is the file read even if the name is
  // replaced meanwhile.
  if (::fstat(fd, &file) != 0) {
    out.error = text::errno_text(errno);
  } else {
    out.refused = untrusted_file(file, user);
    // The folder the name was found in, and the one the file really is in.
    for (const auto& folder : folders_of(path)) {
      if (out.refused) break;
      struct stat dir {};
      if (::stat(folder.c_str(), &dir) == 0) out.refused = untrusted_folder(folder, dir, user);
    }
  }
  if (!out.error && !out.refused) {
    std::string content;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.error = text::errno_text(errno);
        break;
      }
      if (n == 0) {
        // Set only at the end of the file, so a read that fails midway hands out no partial text.
        out.text = std::move(content);
        break;
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

DotenvRead read_trusted_dotenv(const std::filesystem::path& path) { return read_trusted_dotenv(path, ::geteuid()); }

DotenvApplied apply_dotenv_file(const std::filesystem::path& path, uid_t user) {
  DotenvApplied out;
  DotenvRead read = read_trusted_dotenv(path, user);
  out.refused = std::move(read.refused);
  out.error = std::move(read.error);
  if (!read.text) return out;
  const DotenvParse parsed = parse_dotenv(*read.text);
  for (const auto& [key, value] : parsed.vars) {
    if (!is_program_key(key)) continue;
    // A set variable wins even when it is empty. This also makes the first of duplicate keys
    // count: its setenv is seen here, so 1 then 2 for the same key leaves 1.
    if (std::getenv(key.c_str()) != nullptr) continue;  // NOLINT(concurrency-mt-unsafe): single-threaded start
    ::setenv(key.c_str(), value.c_str(), 0);            // NOLINT(concurrency-mt-unsafe): single-threaded start
    out.applied.push_back(key);
    std::lock_guard lock(dotenv_names_mutex);
    dotenv_names().insert(key);
  }
  // The pairs before a malformed line are applied already, and the error is reported beside them.
  // No read error is lost, since there is none once text is set.
  out.error = parsed.error;
  return out;
}

DotenvApplied apply_dotenv_file(const std::filesystem::path& path) { return apply_dotenv_file(path, ::geteuid()); }

DotenvApplied load_dotenv_from(const std::filesystem::path& dir, const std::function<void(std::string_view)>& warn) {
  auto file = find_dotenv_upwards(dir);
  if (!file) return {};
  DotenvApplied applied = apply_dotenv_file(*file);
  // Read and parse errors are left to the caller in the result. The search does not go on above a
  // refused file.
  if (applied.refused) warn(dotenv_refused_line(*file, *applied.refused));
  return applied;
}

void load_dotenv_at_startup() {
  static std::once_flag once;
  // Later calls do nothing, even when the first one found no working directory.
  std::call_once(once, [] {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return;
    (void)load_dotenv_from(cwd, [](std::string_view line) { console::err(line); });
  });
}

}  // namespace korvanta::env
