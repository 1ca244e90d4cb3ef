/*
 * Replaces the program's file with new bytes by writing a temporary file beside it and renaming
 * that over the target. The order matters: write, set the mode, flush, close, rename, then flush
 * the folder. Until the rename the old program stays untouched, and a failure removes the
 * temporary file.
 */
#include "korvanta/update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "korvanta/util/text.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::update {
namespace {

using text::errno_text;

// Closes the descriptor and removes the new file unless the rename went through.
class NewFile {
 public:
  NewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~NewFile() {
    fd_.reset();
    if (!kept_) ::unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // Closing can report a late write error, which the destructor would drop, so it is done
  // explicitly before the rename.
  Result<void> close_now() {
    if (fd_.close() != 0) return fail("could not finish writing the update: " + errno_text(errno));
    return {};
  }
  void keep() { kept_ = true; }

 private:
  util::UniqueFd fd_;
  std::filesystem::path path_;
  bool kept_ = false;
};

// One write may take only part of the data: if 60 of 100 bytes go through, the next call starts at
// offset 60. A call interrupted by a signal is repeated.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("could not write the update: " + errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s += digits[rng() % 16];
  return s;
}

}  // namespace

Result<void> install_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail("cannot read " + target.string() + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(target.string() + " is not a regular file");
  // Keeps the permission bits plus setuid, setgid and sticky, without the file type.
  const mode_t mode = st.st_mode & 07777;
  const std::filesystem::path folder = target.parent_path();

  int fd = -1;
  std::filesystem::path temp;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The temporary file shares the target's folder because rename cannot cross file systems.
    temp = folder / ("." + target.filename().string() + ".update-" + random_suffix());
    // O_EXCL refuses a name that already exists, so no other file is overwritten; such a clash
    // gets a new suffix, up to eight tries in all. Any other error ends the install at once.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) {
      return fail("cannot write in " + folder.string() + ": " + errno_text(errno));
    }
  }
  if (fd < 0) return fail("cannot create a new file in " + folder.string());
  NewFile file(fd, temp);

  if (auto w = write_all(file.fd(), bytes); !w) return w;
  // The mode is set explicitly: the creation mode is filtered by the umask.
  if (::fchmod(file.fd(), mode) != 0) return fail("could not set the update's mode: " + errno_text(errno));
  // Flushed before the rename, so that a crash cannot leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(file.fd()) != 0) return fail("could not flush the update to disk: " + errno_text(errno));
  if (auto c = file.close_now(); !c) return c;
  if (::rename(file.path().c_str(), target.c_str()) != 0) {
    return fail("could not replace " + target.string() + ": " + errno_text(errno));
  }
  // The temporary name is gone after the rename, so the destructor must no longer unlink it.
  file.keep();

  // The rename itself reaches the disk only with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("replaced the program but could not flush its folder: " + errno_text(errno));
  const int synced = ::fsync(dir);
  // Saved here because close may overwrite errno before the message is built.
  const int e = errno;
  ::close(dir);
  // A failure from here on does not undo the rename: the new program is already in place.
  if (synced != 0) return fail("replaced the program but could not flush its folder: " + errno_text(e));
  return {};
}

Result<std::filesystem::path> running_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own file: " + ec.message());
  return path;
}

}  // namespace korvanta::update
