#pragma once
// The title of the active window (_NET_ACTIVE_WINDOW, then _NET_WM_NAME or
// WM_NAME), on a private X connection.
#include <memory>
#include <optional>
#include <string>

#include "korvanta/capture/ports.hpp"

namespace korvanta::platform {

class X11ForegroundWindow final : public capture::ForegroundWindow {
 public:
  explicit X11ForegroundWindow(std::string display = {});  // empty: $DISPLAY
  ~X11ForegroundWindow() override;
  X11ForegroundWindow(const X11ForegroundWindow&) = delete;
  X11ForegroundWindow& operator=(const X11ForegroundWindow&) = delete;

  std::optional<std::string> title() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
