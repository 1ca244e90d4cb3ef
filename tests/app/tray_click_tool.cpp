// A tray host for scripts: owns the StatusNotifier watcher on the bus named by
// DBUS_SESSION_BUS_ADDRESS, then clicks the tray menu entry named by each line
// read from stdin, answering "clicked <label>" or "FAILED: <why>" per line.
// Start it before the program, so the program's item registers with it.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tray_watcher.hpp"

int main() {
  using namespace std::chrono_literals;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    std::cout << "FAILED: DBUS_SESSION_BUS_ADDRESS is not set" << std::endl;
    return 1;
  }
  korvanta::testing::TrayWatcher watcher(bus);
  if (!watcher.ok()) {
    std::cout << "FAILED: cannot own the watcher's name" << std::endl;
    return 1;
  }
  std::cout << "watching" << std::endl;
  for (std::string label; std::getline(std::cin, label);) {
    if (!watcher.wait_for_item(60s)) {
      std::cout << "FAILED: no tray item registered" << std::endl;
      continue;
    }
    bool clicked = false;
    for (const auto& entry : watcher.menu()) {
      if (entry.label == label) clicked = watcher.click(entry.id, label == "Quit");
    }
    std::cout << (clicked ? "clicked " + label : "FAILED: no menu entry " + label) << std::endl;
  }
  return 0;
}
