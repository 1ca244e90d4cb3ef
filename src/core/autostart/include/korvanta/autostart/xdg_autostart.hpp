#pragma once
// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.velun.korvanta.desktop, starting the program's
// executable (or the launcher that started it, see autostart_command) with
// "--autostart".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/autostart/launch_at_login.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::autostart {

inline constexpr const char* AUTOSTART_ENTRY_NAME = "com.velun.korvanta.desktop";

// Set by the run script, read from the process environment only (never from a
// .env file): the command that starts what the run started (the script itself,
// told which program to run and where its data is), as a JSON list of strings
// whose first is an absolute path. The entry then runs it with "--autostart"
// appended, in place of the program's own executable.
inline constexpr const char* AUTOSTART_COMMAND_ENV = "KORVANTA_AUTOSTART_COMMAND";

// The command the entry runs before "--autostart": the launcher's list when
// launcher_json is given (an error when it is not such a list), else the executable.
Result<std::vector<std::string>> autostart_command(Result<std::string> executable,
                                                   const std::optional<std::string>& launcher_json);

// The Exec value: each argument double-quoted with `"` `` ` `` `$` `\` escaped,
// separated by spaces, then " --autostart", then the string escape (so one
// backslash becomes four) and `%` as `%%`. An argument that is not UTF-8 is an error.
Result<std::string> autostart_exec_value(const std::vector<std::string>& command);
Result<std::string> autostart_exec_value(const std::string& executable);
// The whole entry file.
Result<std::string> autostart_entry_text(const std::vector<std::string>& command, bool hidden = false);

// The program's own executable as the kernel names it now (/proc/self/exe).
// Read it at start: once the file is replaced it reads "... (deleted)".
Result<std::string> own_executable();

class XdgAutostart final : public LaunchAtLogin {
 public:
  // command: what the entry runs before "--autostart" (an error is answered by enable).
  // config_home: $XDG_CONFIG_HOME; config_dirs: $XDG_CONFIG_DIRS, most important first.
  XdgAutostart(Result<std::vector<std::string>> command, std::filesystem::path config_home,
               std::vector<std::filesystem::path> config_dirs);
  // executable: own_executable() at start.
  XdgAutostart(Result<std::string> executable, std::filesystem::path config_home,
               std::vector<std::filesystem::path> config_dirs);
  // From the environment (/etc/xdg when XDG_CONFIG_DIRS is unset; the launcher
  // of AUTOSTART_COMMAND_ENV in place of the executable when it is set).
  static XdgAutostart for_user(Result<std::string> executable);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;
  // Only a regular file under our name in the user's folder, exactly as
  // autostart_entry_text writes a switched-on entry, is the program's own.
  Result<bool> bring_up_to_date() override;
  // At start: the entry made private (0600) and new files of interrupted writes removed.
  void tidy_at_start();

  std::filesystem::path entry_path() const;

 private:
  Result<void> write_entry(bool hidden);
  // The first system entry of that name, or empty.
  std::filesystem::path system_entry() const;

  Result<std::vector<std::string>> command_;
  std::filesystem::path config_home_;
  std::vector<std::filesystem::path> config_dirs_;
};

}  // namespace korvanta::autostart
