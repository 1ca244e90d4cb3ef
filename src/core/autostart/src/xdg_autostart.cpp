/*
 * Switches launch at login on and off through a desktop entry in the user's autostart folder. The
 * command, from the launcher's JSON list or else the program's own path, is quoted into an Exec
 * value and becomes the entry's text, which write_entry puts in place for enable, disable and
 * bring_up_to_date. A command that could not be worked out is kept as a failed result and reported
 * once an entry has to be written, so is_enabled works without it. The user's file goes before the
 * system-wide ones.
 */
#include "korvanta/autostart/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>
#include <string_view>
#include <system_error>

#include "korvanta/settings/local_settings.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::autostart {
namespace fs = std::filesystem;
namespace {

// Whether an entry file, as a session reads it, is switched on.
bool entry_active(const std::string& text) {
  // Only keys inside the [Desktop Entry] group count. Either key alone switches the entry off; a
  // text with neither, even an empty one, counts as on.
  std::istringstream in(text);
  bool in_group = false;
  for (std::string line; std::getline(in, line);) {
    line = std::string(text::trim_ascii(line));
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key(text::trim_ascii(line.substr(0, eq))), value(text::trim_ascii(line.substr(eq + 1)));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

// Whether an entry file is one the program wrote switched on: its four lines as
// autostart_entry_text writes them, whatever command Exec names. (Exec's value
// never holds a raw line break.) Anything added or changed makes it the user's.
bool written_switched_on(const std::string& text) {
  // Both ends must stay in step with autostart_entry_text: an entry that differs is taken for the
  // user's and bring_up_to_date leaves it alone.
  static constexpr std::string_view head = "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=";
  static constexpr std::string_view tail = " --autostart\n";
  if (!text.starts_with(head) || !text.ends_with(tail) || text.size() < head.size() + tail.size()) return false;
  // The first line break after Exec= has to be the last byte. With a line slipped in, as in
  // "Exec=a\nComment=b --autostart\n", it comes sooner and the answer is false.
  return text.find('\n', head.size()) == text.size() - 1;
}

}  // namespace

// A launcher list goes before the executable: when one is given, a failed executable does not
// matter, and a bad list is an error, with no fallback to the executable.
Result<std::vector<std::string>> autostart_command(Result<std::string> executable,
                                                   const std::optional<std::string>& launcher_json) {
  if (!launcher_json) {
    if (!executable) return executable.failure();
    return std::vector<std::string>{std::move(*executable)};
  }
  const auto refused = [](const std::string& why) {
    return fail(std::string(AUTOSTART_COMMAND_ENV) + " is not a JSON list of strings starting with an absolute path: " +
                why);
  };
  const json::Value list = json::Value::parse(*launcher_json, nullptr, false);
  if (list.is_discarded()) return refused("not JSON");
  if (!list.is_array() || list.empty()) return refused("not a list with at least one item");
  std::vector<std::string> command;
  for (const auto& item : list) {
    if (!item.is_string()) return refused("an item is not a string");
    const auto& arg = item.get_ref<const std::string&>();
    // A program argument ends at its first NUL, so this one could not be passed on whole.
    if (arg.find('\0') != std::string::npos) return refused("an item holds a NUL character");
    command.push_back(arg);
  }
  // Only the first item, the program, has to be absolute: ["/usr/bin/env", "app"] passes. The
  // check for an empty list above is what makes front() valid here.
  if (!fs::path(command.front()).is_absolute()) return refused("\"" + command.front() + "\" is not an absolute path");
  return command;
}

Result<std::string> autostart_exec_value(const std::vector<std::string>& command) {
  // Every argument inside double quotes, where these four are escaped with a backslash.
  std::string quoted;
  for (const auto& arg : command) {
    if (!text::is_valid_utf8(arg)) {
      // Comparing addresses tells the program from a later argument that has the same text.
      return fail(std::string(&arg == &command.front() ? "The program's path" : "An argument of its launch command") +
                  " is not valid UTF-8: " + arg);
    }
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\" ";
  }
  // The flag goes last and unquoted, after the space the loop left, which is the ending
  // written_switched_on looks for.
  quoted += AUTOSTART_ARG;
  // The string escape of every value, then the field codes' own escape.
  std::string value;
  // This pass runs over the quoted text, so the backslashes added above are doubled as well: the
  // argument a$b is first "a\$b" and then "a\\$b" in the file, and one backslash of an argument
  // ends up as four. A percent sign is doubled so that it is not read as a field code.
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

Result<std::string> autostart_exec_value(const std::string& executable) {
  return autostart_exec_value(std::vector<std::string>{executable});
}

Result<std::string> autostart_entry_text(const std::vector<std::string>& command, bool hidden) {
  auto exec = autostart_exec_value(command);
  if (!exec) return exec.failure();
  std::string text = "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=" + *exec + "\n";
  // This extra line also keeps bring_up_to_date from switching the entry back on, as
  // written_switched_on no longer matches.
  if (hidden) text += "Hidden=true\n";
  return text;
}

Result<std::string> own_executable() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return fail("Cannot read the program's path: " + std::system_category().message(errno));
  // readlink writes no closing NUL, so the length it returned sets the string's end.
  return std::string(buf, static_cast<std::size_t>(n));
}

XdgAutostart::XdgAutostart(Result<std::vector<std::string>> command, fs::path config_home,
                           std::vector<fs::path> config_dirs)
    : command_(std::move(command)), config_home_(std::move(config_home)), config_dirs_(std::move(config_dirs)) {}

XdgAutostart::XdgAutostart(Result<std::string> executable, fs::path config_home, std::vector<fs::path> config_dirs)
    : XdgAutostart(autostart_command(std::move(executable), std::nullopt), std::move(config_home),
                   std::move(config_dirs)) {}

XdgAutostart XdgAutostart::for_user(Result<std::string> executable) {
  // The settings' folder is <config home>/<identifier>.
  fs::path home;
  // Without a settings folder home stays empty, and write_entry then fails instead of writing to a
  // relative path.
  if (auto app_dir = settings::app_config_dir()) home = app_dir->parent_path();
  std::vector<fs::path> dirs;
  const std::string list = env::get_non_blank("XDG_CONFIG_DIRS").value_or("/etc/xdg");
  std::istringstream in(list);
  for (std::string dir; std::getline(in, dir, ':');) {
    // Empty and relative items are skipped: "/etc/xdg::conf" leaves just /etc/xdg.
    if (!dir.empty() && fs::path(dir).is_absolute()) dirs.emplace_back(dir);
  }
  return XdgAutostart(autostart_command(std::move(executable), env::get_non_blank_from_process(AUTOSTART_COMMAND_ENV)),
                      std::move(home), std::move(dirs));
}

fs::path XdgAutostart::entry_path() const { return config_home_ / "autostart" / AUTOSTART_ENTRY_NAME; }

// The first folder in list order that has the entry wins; an empty path means none has. A folder
// that cannot be looked into is passed over.
fs::path XdgAutostart::system_entry() const {
  for (const auto& dir : config_dirs_) {
    fs::path p = dir / "autostart" / AUTOSTART_ENTRY_NAME;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

Result<void> XdgAutostart::write_entry(bool hidden) {
  if (config_home_.empty()) return fail("Could not resolve the autostart folder");
  if (!command_) return command_.failure();
  // The text is complete before the disk is touched, so a command that cannot be written leaves
  // the existing entry as it was.
  auto text = autostart_entry_text(*command_, hidden);
  if (!text) return text.failure();
  const fs::path path = entry_path();
  // The folder is shared with other programs' entries: only a missing one is made (0700).
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) {
    if (auto made = files::make_private_dir(path.parent_path()); !made) {
      return fail("Failed to create " + path.parent_path().string() + ": " + made.error());
    }
  }
  if (auto written = files::replace_file(path, *text); !written) {
    return fail("Failed to write " + path.string() + ": " + written.error());
  }
  return {};
}

void XdgAutostart::tidy_at_start() {
  if (config_home_.empty()) return;
  files::tighten_tree(entry_path());
  (void)files::remove_replace_leftovers(entry_path());
}

Result<void> XdgAutostart::enable() { return write_entry(false); }

Result<void> XdgAutostart::disable() {
  // A system-wide entry of that name is switched off by shadowing it.
  if (!system_entry().empty()) return write_entry(true);
  std::error_code ec;
  // A file that is already missing is no error to remove, so disabling twice succeeds.
  fs::remove(entry_path(), ec);
  if (ec) return fail("Failed to remove " + entry_path().string() + ": " + ec.message());
  return {};
}

// Answers true only when the entry was rewritten; false means there was nothing to do.
Result<bool> XdgAutostart::bring_up_to_date() {
  if (config_home_.empty()) return false;
  const fs::path path = entry_path();
  // Missing, a link or anything but a plain file: never made or replaced here.
  std::error_code ec;
  // symlink_status looks at the link itself, where the plain status would follow it to a regular
  // file and let it through.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  auto text = text::read_file(path);
  if (!text) return fail(text.error());
  if (!written_switched_on(*text)) return false;
  // Asked only now, so an unknown command is no error for a user without an entry of ours.
  if (!command_) return command_.failure();
  auto now = autostart_entry_text(*command_);
  if (!now) return now.failure();
  // An entry that is already current is not written again at each start.
  if (*text == *now) return false;
  if (auto written = write_entry(false); !written) return written.failure();
  return true;
}

Result<bool> XdgAutostart::is_enabled() {
  fs::path used = entry_path();
  std::error_code ec;
  // Just one file decides: a user's entry with Hidden=true answers false even when a system-wide
  // one is on.
  if (!fs::exists(used, ec)) used = system_entry();
  if (used.empty()) return false;
  auto text = text::read_file(used);
  if (!text) return fail(text.error());
  return entry_active(*text);
}

}  // namespace korvanta::autostart
