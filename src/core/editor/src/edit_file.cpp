/*
 * Creates the temporary file that an outside editor works on, then reads it back to tell whether
 * the user changed it. The caller creates the file, records its modification time before opening
 * the editor, and passes that time with the original text to each later check. Failures come back
 * as values carrying a reason, and a creation that fails halfway removes its folder first.
 */
#include "korvanta/editor/edit_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "korvanta/util/text.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::editor {
namespace {

using text::errno_text;
using util::UniqueFd;

std::int64_t unix_millis_now() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 gives a negative count, which becomes 0.
  return ms < 0 ? 0 : ms;
}

// The modification time, or the system's reason.
Result<FileTime> modification_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

// Builds the name from the time in milliseconds: 1500 gives "korvanta_edit_1500.txt", and -5 is
// clamped to give "korvanta_edit_0.txt".
std::string edit_file_name(std::int64_t unix_millis) {
  return "korvanta_edit_" + std::to_string(unix_millis < 0 ? 0 : unix_millis) + ".txt";
}

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

Result<EditFile> create_edit_temp_file(const std::string& text, const std::filesystem::path& temp_dir) {
  std::string folder_template = (temp_dir / "korvanta_edit_XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends in a
  // NUL.
  std::vector<char> buffer(folder_template.begin(), folder_template.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return fail("Failed to create temp file: " + errno_text(errno));
  EditFile file;
  file.folder = buffer.data();
  file.path = file.folder / edit_file_name(unix_millis_now());

  // O_EXCL refuses a name that already exists, O_NOFOLLOW refuses a symbolic link, and mode 0600
  // limits access to the owner.
  UniqueFd fd(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // errno is copied before the clean-up, whose own system calls may overwrite it.
    const int error = errno;
    remove_edit_file(file);
    return fail("Failed to create temp file: " + errno_text(error));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    // One write may take only part of the text, so each round continues at the offset reached so
    // far.
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno; EIO stands in for it, and the loop cannot spin
      // without progress.
      const int error = n < 0 ? errno : EIO;
      remove_edit_file(file);
      return fail("Failed to write to temp file: " + errno_text(error));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) {
    const int error = errno;
    remove_edit_file(file);
    return fail("Failed to sync temp file: " + errno_text(error));
  }
  std::error_code ec;
  if (!std::filesystem::exists(file.path, ec)) {
    remove_edit_file(file);
    return fail("Temp file was not created successfully");
  }
  // Closing can still report a delayed write error, so it is done explicitly here and not left to
  // the destructor, which could not return a failure.
  if (fd.close() != 0) {
    const int error = errno;
    remove_edit_file(file);
    return fail("Failed to write to temp file: " + errno_text(error));
  }
  return file;
}

// Takes the whole folder with it. Errors are dropped, and a folder that is already gone is not an
// error.
void remove_edit_file(const EditFile& file) {
  std::error_code ec;
  // An editor may have left backups or swap files beside it: the folder is ours alone.
  std::filesystem::remove_all(file.folder, ec);
}

Result<FileTime> get_file_metadata(const std::filesystem::path& path) {
  auto time = modification_time(path);
  if (!time) return fail("Failed to get file metadata: " + time.error());
  return time;
}

// Reads until end of file in pieces of up to 64 KiB, so no size is needed beforehand. The second
// member of the result holds the bytes on success and the error text otherwise.
FileRead read_whole_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    return {error == EACCES || error == EPERM ? FileRead::Status::permission_denied : FileRead::Status::failed,
            errno_text(error)};
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      return {error == EACCES ? FileRead::Status::permission_denied : FileRead::Status::failed, errno_text(error)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return {FileRead::Status::ok, std::move(bytes)};
}

EditCheck read_edited_file(const std::filesystem::path& path, const FileTime& recorded, const std::string& original,
                           const FileReader& reader) {
  // The text is read before the time. A save in between pairs the old text with a newer time, and
  // the text comparison below then still reports it as unchanged until the next check.
  FileRead read = reader(path);
  if (read.status == FileRead::Status::permission_denied) return {EditCheck::Kind::Locked, {}};
  if (read.status == FileRead::Status::failed) {
    return {EditCheck::Kind::Failed, "Failed to read file: " + read.bytes_or_error};
  }
  if (!text::is_valid_utf8(read.bytes_or_error)) {
    return {EditCheck::Kind::Failed, "Failed to read file: stream did not contain valid UTF-8"};
  }
  auto modified = modification_time(path);
  if (!modified) return {EditCheck::Kind::Failed, "Failed to get modification time: " + modified.error()};
  // Both tests must hold: saving the same text again moves only the time, and differences that
  // trim removes do not count. The text handed back is the untrimmed one.
  if (*modified > recorded && text::trim(read.bytes_or_error) != text::trim(original)) {
    return {EditCheck::Kind::Modified, std::move(read.bytes_or_error)};
  }
  return {EditCheck::Kind::Unchanged, {}};
}

}  // namespace korvanta::editor
