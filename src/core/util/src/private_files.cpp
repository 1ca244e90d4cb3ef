/*
 * Keeps the program's files private to the user and replaces them so that a reader sees either the
 * old content or the new. replace_file writes a new file beside the target, syncs it and renames
 * it over the target; a file left by an interrupted run is recognised by its name prefix and
 * removed by remove_replace_leftovers. Folders are made or tightened to 0700, and read_own_file
 * accepts only regular files of the current user. The umask found at the start is kept for code
 * that needs the user's own setting.
 */
#include "korvanta/util/private_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "korvanta/util/app_identity.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/text.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::files {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr int kNameAttempts = 8;

// Holds 022 until keep_new_files_private stores the real value. Being a function static, it is
// ready even for callers that run during static initialisation.
std::atomic<mode_t>& started_umask() {
  static std::atomic<mode_t> mask{022};
  return mask;
}

// Twelve hex digits from the kernel's random source.
std::string random_suffix() {
  unsigned char bytes[6] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    // A signal may interrupt the call before any byte arrives, so it is tried again. After another
    // failure the remaining bytes stay zero and the suffix keeps its length; O_EXCL in
    // replace_file still prevents reuse of an existing name.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 0xf];
  }
  return s;
}

// For target "a/settings.json" and tag "new" this gives ".settings.json.new-". Writing and
// cleaning up both build the name here, so a change affects which leftovers are found.
std::string new_file_prefix(const fs::path& target, std::string_view tag) {
  return "." + target.filename().string() + "." + std::string(tag) + "-";
}

Failure<ReplaceFailure> failed(ReplaceFailure::Step step, int error) {
  return fail(ReplaceFailure{step, text::errno_text(error)});
}

// Closes the descriptor and removes the new file unless it was renamed.
class NewFile {
 public:
  NewFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Clears fd_ before the result is known, so the destructor cannot close the same number again
  // after another thread has been given it.
  int close_now() { return ::close(std::exchange(fd_, -1)); }
  // Call only after the rename succeeded; until then the destructor removes the file on every
  // early return.
  void keep() { kept_ = true; }

 private:
  int fd_;
  fs::path path_;
  bool kept_ = false;
};

Result<void, ReplaceFailure> write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as EIO, since repeating it could loop forever.
    if (n <= 0) return failed(ReplaceFailure::Step::write, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool owned_by_user(const struct stat& st) { return st.st_uid == ::geteuid(); }

}  // namespace

// Call once, before other threads create files: the umask belongs to the whole process, and a
// second call would store 077 as the user's own.
void keep_new_files_private() {
  const mode_t before = ::umask(077);
  started_umask().store(before);
}

mode_t user_umask() { return started_umask().load(); }

Result<void> make_private_dir(const fs::path& dir) {
  if (dir.empty()) return fail(std::string("no folder given"));
  // Top down: each missing folder is made 0700 whatever the umask.
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    // An existing folder is no error, and existing parents keep their mode. For "a/b/c" the calls
    // are a, a/b, a/b/c.
    if (::mkdir(current.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return fail(text::errno_text(errno));
  }
  struct stat st {};
  // lstat does not follow a link, so a link standing at dir is reported as not a folder.
  if (::lstat(dir.c_str(), &st) != 0) return fail(text::errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a folder");
  // The mask 07777 includes the setgid and sticky bits, so 02700 is also set back to 0700. A
  // folder of another owner is left as it is.
  if (owned_by_user(st) && (st.st_mode & 07777) != kPrivateDirMode && ::chmod(dir.c_str(), kPrivateDirMode) != 0) {
    return fail(text::errno_text(errno));
  }
  return {};
}

// Walks the tree with its own stack instead of recursion. Links are neither followed nor changed,
// because lstat shows them as neither folder nor regular file. Errors are skipped, so one
// unreadable entry does not stop the rest.
void tighten_tree(const fs::path& dir) {
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !owned_by_user(st)) continue;
    if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 07777) != kPrivateDirMode) (void)::chmod(current.c_str(), kPrivateDirMode);
      std::error_code ec;
      for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
        pending.push_back(it->path());
      }
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      (void)::fchmodat(AT_FDCWD, current.c_str(), st.st_mode & 0700, 0);
    }
  }
}

// An error before the rename leaves the target untouched and removes the new file. An error at
// sync_folder comes after it: the target already has the new content, but that may not survive a
// power loss.
Result<void, ReplaceFailure> replace_file(const fs::path& target, std::span<const std::byte> bytes, mode_t mode,
                                          std::string_view tag) {
  using Step = ReplaceFailure::Step;
  // The new file must lie in the target's folder, because rename cannot cross file systems.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = new_file_prefix(target, tag);
  int fd = -1;
  fs::path temp;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temp = folder / (prefix + random_suffix());
    // O_EXCL makes a taken name fail with EEXIST, which leads to another suffix. The file starts
    // as owner-only, so nobody else can open it before the final mode is set.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) return failed(Step::create, errno);
  }
  if (fd < 0) return failed(Step::name_taken, EEXIST);
  NewFile file(fd, temp);

  if (auto written = write_all(file.fd(), bytes); !written) return written;
  // Set explicitly: the creation mode passes through the umask.
  if (::fchmod(file.fd(), mode) != 0) return failed(Step::set_mode, errno);
  // Must come before the rename, or a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(file.fd()) != 0) return failed(Step::sync, errno);
  if (file.close_now() != 0) return failed(Step::close, errno);
  if (::rename(file.path().c_str(), target.c_str()) != 0) return failed(Step::rename, errno);
  file.keep();

  // The rename itself reaches the disk only with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return failed(Step::sync_folder, errno);
  const int synced = ::fsync(dir);
  // Saved now because close may overwrite errno.
  const int error = errno;
  ::close(dir);
  if (synced != 0) return failed(Step::sync_folder, error);
  return {};
}

Result<void> replace_file(const fs::path& target, std::string_view text) {
  auto done = replace_file(target, std::as_bytes(std::span(text.data(), text.size())));
  if (!done) return fail(std::move(done.error().reason));
  return {};
}

// With target "a.json", the name "a.json.tmp-812-3" matches and "a.json.tmp-old" does not. A bare
// prefix with nothing after it never matches.
bool is_replace_leftover(const fs::path& target, std::string_view name, std::string_view tag) {
  const std::string ours = new_file_prefix(target, tag);
  if (name.starts_with(ours) && name.size() > ours.size()) return true;
  // An earlier version named its new files "{name}.tmp-{pid}-{n}".
  const std::string earlier = target.filename().string() + ".tmp-";
  if (!name.starts_with(earlier) || name.size() == earlier.size()) return false;
  const std::string_view rest = name.substr(earlier.size());
  return rest.find_first_not_of("0123456789-") == std::string_view::npos;
}

// The new file of a replace_file still in progress matches too, so do not run both at once for the
// same target and tag. Returns how many files were removed.
std::size_t remove_replace_leftovers(const fs::path& target, std::string_view tag) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_replace_leftover(target, it->path().filename().string(), tag)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !owned_by_user(st) || S_ISDIR(st.st_mode)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

std::optional<fs::path> app_state_dir() {
  fs::path base;
  // A relative path is ignored as if unset, and the search falls through to HOME.
  if (auto state = env::get("XDG_STATE_HOME"); state && fs::path(*state).is_absolute()) {
    base = *state;
  } else if (auto home = env::get("HOME"); home && fs::path(*home).is_absolute()) {
    base = fs::path(*home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return base / std::string(APP_IDENTIFIER);
}

// A missing file is a success without a value, while an empty file gives an empty string.
Result<std::optional<std::string>> read_own_file(const fs::path& file, std::size_t longest) {
  // O_NONBLOCK: a FIFO in its place must not hang the caller; it is refused below.
  util::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return fail("a link");
    return fail(text::errno_text(errno));
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the one read even
  // if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(text::errno_text(errno));
  if (S_ISDIR(st.st_mode)) return fail("a folder");
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_uid != ::geteuid()) return fail("owned by user " + std::to_string(st.st_uid));
  if (static_cast<std::size_t>(st.st_size) > longest)
    return fail("larger than " + std::to_string(longest / 1024) + " KiB");
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(text::errno_text(errno));
    if (n == 0) return fail("shorter than it was a moment before");
    got += static_cast<std::size_t>(n);
  }
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace korvanta::files
