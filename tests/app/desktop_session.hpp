#pragma once
// A desktop of the test's own: Xvfb on a free display (-displayfd), openbox, a
// private session bus, a temporary HOME; helpers to press keys (xdotool) and
// to watch the program's windows from a second X connection.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../commands/temp_dir.hpp"
#include "child_process.hpp"

// Xlib's own name; its header's macros (None, Status, Bool) would reach every test.
using Display = struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace korvanta::testing {

struct WindowState {
  bool mapped = false;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates of the client area
};

class DesktopSession {
 public:
  explicit DesktopSession(const std::string& screen = "1920x1080x24");
  ~DesktopSession();
  bool ok() const { return display_ != nullptr; }

  const std::string& display_name() const { return name_; }
  Display* x() const { return display_; }
  const std::filesystem::path& home() const { return home_.path(); }
  const std::string& bus_address() const { return bus_address_; }
  // The environment a user's program sees here (plus the extras).
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& add = {}) const;

  // Runs xdotool with the arguments and waits for it.
  void xdotool(const std::vector<std::string>& args) const;
  // The program's top-level window with that title, once it exists.
  unsigned long find_window(int pid, const std::string& title, std::chrono::milliseconds limit) const;
  WindowState state(unsigned long window) const;
  long pid_of(unsigned long window) const;
  // Waits until the window is mapped (true) or unmapped (false).
  bool wait_mapped(unsigned long window, bool mapped, std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<RunningChild> xvfb_, wm_, bus_;
  std::string name_;
  std::string bus_address_;
  Display* display_ = nullptr;
  TempDir home_;
};

// Counts MapNotify and UnmapNotify of one window on a connection of its own.
class MapCounter {
 public:
  MapCounter(const std::string& display, unsigned long window);
  ~MapCounter();
  // Reads what has arrived within the period.
  void drain(std::chrono::milliseconds period);
  int maps = 0, unmaps = 0;

 private:
  Display* display_ = nullptr;
};

// Holds grabs of other clients: one key combination on the root window.
class ForeignGrab {
 public:
  ForeignGrab(const std::string& display, const std::string& keysym, unsigned modifiers);
  ~ForeignGrab();
  bool held() const { return held_; }

 private:
  Display* display_ = nullptr;
  bool held_ = false;
};

}  // namespace korvanta::testing
