#include "korvanta/editor/edit_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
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
  return ms < 0 ? 0 : ms;
}

// The modification time, or the system's reason.
Result<FileTime> modification_time(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The edit folders this run made and still keeps: each with a shared lock on
// the folder, which tells a later start (or another running copy) that the
// folder is in use, and released by the kernel when the process ends.
struct KeptEditFolder {
  std::filesystem::path folder;
  int fd = -1;
  std::chrono::system_clock::time_point made;
};

std::mutex& kept_edit_folders_mutex() {
  static std::mutex m;
  return m;
}

std::vector<KeptEditFolder>& kept_edit_folders() {
  static std::vector<KeptEditFolder> folders;
  return folders;
}

void hold_edit_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::flock(fd, LOCK_SH | LOCK_NB);
  const std::lock_guard lock(kept_edit_folders_mutex());
  kept_edit_folders().push_back({folder, fd, std::chrono::system_clock::now()});
}

// Takes the folder out of the list; true when it was there.
bool release_edit_folder(const std::filesystem::path& folder) {
  const std::lock_guard lock(kept_edit_folders_mutex());
  auto& folders = kept_edit_folders();
  const auto it = std::find_if(folders.begin(), folders.end(), [&](const auto& k) { return k.folder == folder; });
  if (it == folders.end()) return false;
  ::close(it->fd);
  folders.erase(it);
  return true;
}

bool is_kept_edit_folder(const std::filesystem::path& folder) {
  const std::lock_guard lock(kept_edit_folders_mutex());
  const auto& folders = kept_edit_folders();
  return std::any_of(folders.begin(), folders.end(), [&](const auto& k) { return k.folder == folder; });
}

// A folder of ours no running program holds: left by an earlier run.
bool is_abandoned_edit_folder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;  // closing releases it
}

}  // namespace

std::string edit_file_name(std::int64_t unix_millis) {
  return "korvanta_edit_" + std::to_string(unix_millis < 0 ? 0 : unix_millis) + ".txt";
}

std::filesystem::path system_temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

Result<EditFile> create_edit_temp_file(const std::string& text, const std::filesystem::path& temp_dir) {
  (void)sweep_edit_folders(temp_dir, std::chrono::system_clock::now());
  std::string folder_template = (temp_dir / (std::string(kEditFolderPrefix) + "XXXXXX")).string();
  std::vector<char> buffer(folder_template.begin(), folder_template.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return fail("Failed to create temp file: " + errno_text(errno));
  EditFile file;
  file.folder = buffer.data();
  hold_edit_folder(file.folder);
  file.path = file.folder / edit_file_name(unix_millis_now());

  UniqueFd fd(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int error = errno;
    remove_edit_file(file);
    return fail("Failed to create temp file: " + errno_text(error));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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
  if (fd.close() != 0) {
    const int error = errno;
    remove_edit_file(file);
    return fail("Failed to write to temp file: " + errno_text(error));
  }
  return file;
}

void remove_edit_file(const EditFile& file) {
  (void)release_edit_folder(file.folder);
  std::error_code ec;
  // An editor may have left backups or swap files beside it: the folder is ours alone.
  std::filesystem::remove_all(file.folder, ec);
}

std::size_t sweep_edit_folders(const std::filesystem::path& temp_dir, std::chrono::system_clock::time_point now) {
  std::vector<std::filesystem::path> expired;
  {
    const std::lock_guard lock(kept_edit_folders_mutex());
    for (const auto& k : kept_edit_folders()) {
      if (now - k.made >= EDIT_FOLDER_LIFETIME) expired.push_back(k.folder);
    }
  }
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& folder : expired) {
    if (!release_edit_folder(folder)) continue;
    std::filesystem::remove_all(folder, ec);
    ++removed;
  }
  for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& folder = it->path();
    if (!folder.filename().string().starts_with(kEditFolderPrefix) || is_kept_edit_folder(folder)) continue;
    if (!is_abandoned_edit_folder(folder)) continue;
    std::error_code removal;
    std::filesystem::remove_all(folder, removal);
    if (!removal) ++removed;
  }
  return removed;
}

Result<FileTime> get_file_metadata(const std::filesystem::path& path) {
  auto time = modification_time(path);
  if (!time) return fail("Failed to get file metadata: " + time.error());
  return time;
}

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
  if (*modified > recorded && text::trim(read.bytes_or_error) != text::trim(original)) {
    return {EditCheck::Kind::Modified, std::move(read.bytes_or_error)};
  }
  return {EditCheck::Kind::Unchanged, {}};
}

}  // namespace korvanta::editor
