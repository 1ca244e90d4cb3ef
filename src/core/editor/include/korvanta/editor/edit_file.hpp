#pragma once
// The edit file and the looks at it. Each edit gets a private folder (0700) in
// the temporary directory holding "korvanta_edit_{ms}.txt" (0600, created
// exclusively, never through a link), so two edits can never share a file. The
// folder outlives the command's answer, so an editor still open can save again;
// it goes at the next start of the program, or once it is a day old.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::editor {

// A file's last-modification time, to the nanosecond.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};

struct EditFile {
  std::filesystem::path folder;
  std::filesystem::path path;
};

// How long this run keeps an answered edit's folder.
inline constexpr std::chrono::hours EDIT_FOLDER_LIFETIME{24};
// The start of every edit folder's name.
inline constexpr std::string_view kEditFolderPrefix = "korvanta_edit_";

// "korvanta_edit_{ms}.txt"; ms is 0 for a clock before the epoch.
std::string edit_file_name(std::int64_t unix_millis);

// Creates the folder and the file holding exactly the text's bytes, synced.
Result<EditFile> create_edit_temp_file(const std::string& text, const std::filesystem::path& temp_dir);
// The temporary directory as the system reports it ($TMPDIR, else /tmp).
std::filesystem::path system_temp_dir();
// Removes the file (whatever it now is) and the folder; errors are ignored.
void remove_edit_file(const EditFile& file);

// Removes the edit folders in temp_dir that no running program holds (left by
// earlier runs) and this run's that are EDIT_FOLDER_LIFETIME old at `now`; the
// number removed. Runs at start and before each new edit.
std::size_t sweep_edit_folders(const std::filesystem::path& temp_dir, std::chrono::system_clock::time_point now);

// "Failed to get file metadata: {}" on failure.
Result<FileTime> get_file_metadata(const std::filesystem::path& path);

// One read of the whole file.
struct FileRead {
  enum class Status { ok, permission_denied, failed };
  Status status = Status::failed;
  std::string bytes_or_error;  // the bytes, or the error's text
};
using FileReader = std::function<FileRead(const std::filesystem::path&)>;
FileRead read_whole_file(const std::filesystem::path& path);

// The outcome of one look at the file.
struct EditCheck {
  enum class Kind { Modified, Locked, Unchanged, Failed };
  Kind kind = Kind::Unchanged;
  std::string text;  // Modified: the file's whole text; Failed: the error text
};

EditCheck read_edited_file(const std::filesystem::path& path, const FileTime& recorded, const std::string& original,
                           const FileReader& reader = read_whole_file);

}  // namespace korvanta::editor
