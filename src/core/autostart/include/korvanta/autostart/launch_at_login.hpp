#pragma once
// The port to the desktop's launch-at-login registration. The entry it keeps
// starts the program's executable with the single argument "--autostart".
#include "korvanta/util/result.hpp"

namespace korvanta::autostart {

inline constexpr const char* AUTOSTART_ARG = "--autostart";

class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  // Writes (or rewrites in one step) the entry, so the program starts at login.
  virtual Result<void> enable() = 0;
  // Afterwards the program no longer starts at login.
  virtual Result<void> disable() = 0;
  // Whether the entry the session would use is present and active.
  virtual Result<bool> is_enabled() = 0;
  // An entry the program wrote, switched on, that starts something else than
  // enable would write now is rewritten in one step; true when it was. A
  // missing or switched-off entry, or one the program did not write, is left
  // as it is.
  virtual Result<bool> bring_up_to_date() = 0;
};

}  // namespace korvanta::autostart
