#pragma once
// Launch at login through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/com.velun.korvanta.desktop, starting the program's
// executable with "--autostart".
#include <filesystem>
#include <string>
#include <vector>

#include "korvanta/autostart/launch_at_login.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::autostart {

inline constexpr const char* AUTOSTART_ENTRY_NAME = "com.velun.korvanta.desktop";

// The Exec value: the path double-quoted with `"` `` ` `` `$` `\` escaped,
// then the string escape (so one backslash becomes four), `%` as `%%`, and
// " --autostart". A path that is not UTF-8 is an error.
Result<std::string> autostart_exec_value(const std::string& executable);
// The whole entry file.
Result<std::string> autostart_entry_text(const std::string& executable, bool hidden = false);

// The program's own executable as the kernel names it now (/proc/self/exe).
// Read it at start: once the file is replaced it reads "... (deleted)".
Result<std::string> own_executable();

class XdgAutostart final : public LaunchAtLogin {
 public:
  // executable: own_executable() at start (an error is answered by enable).
  // config_home: $XDG_CONFIG_HOME; config_dirs: $XDG_CONFIG_DIRS, most important first.
  XdgAutostart(Result<std::string> executable, std::filesystem::path config_home,
               std::vector<std::filesystem::path> config_dirs);
  // From the environment (/etc/xdg when XDG_CONFIG_DIRS is unset).
  static XdgAutostart for_user(Result<std::string> executable);

  Result<void> enable() override;
  Result<void> disable() override;
  Result<bool> is_enabled() override;
  // At start: the entry made private (0600) and new files of interrupted writes removed.
  void tidy_at_start();

  std::filesystem::path entry_path() const;

 private:
  Result<void> write_entry(bool hidden);
  // The first system entry of that name, or empty.
  std::filesystem::path system_entry() const;

  Result<std::string> executable_;
  std::filesystem::path config_home_;
  std::vector<std::filesystem::path> config_dirs_;
};

}  // namespace korvanta::autostart
