#include "korvanta/update/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::update {
namespace {

using text::errno_text;

std::string install_failure_text(const std::filesystem::path& target, const files::ReplaceFailure& f) {
  using Step = files::ReplaceFailure::Step;
  const std::string folder = target.parent_path().string();
  switch (f.step) {
    case Step::create:
      return "cannot write in " + folder + ": " + f.reason;
    case Step::name_taken:
      return "cannot create a new file in " + folder;
    case Step::write:
      return "could not write the update: " + f.reason;
    case Step::set_mode:
      return "could not set the update's mode: " + f.reason;
    case Step::sync:
      return "could not flush the update to disk: " + f.reason;
    case Step::close:
      return "could not finish writing the update: " + f.reason;
    case Step::rename:
      return "could not replace " + target.string() + ": " + f.reason;
    case Step::sync_folder:
      return "replaced the program but could not flush its folder: " + f.reason;
  }
  return f.reason;
}

}  // namespace

Result<void> install_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return fail("cannot read " + target.string() + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(target.string() + " is not a regular file");
  auto replaced = files::replace_file(target, std::as_bytes(bytes), st.st_mode & 07777, kUpdateTag);
  if (!replaced) return fail(install_failure_text(target, replaced.error()));
  return {};
}

std::size_t remove_interrupted_updates(const std::filesystem::path& target) {
  return files::remove_replace_leftovers(target, kUpdateTag);
}

Result<std::filesystem::path> running_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own file: " + ec.message());
  return path;
}

}  // namespace korvanta::update
