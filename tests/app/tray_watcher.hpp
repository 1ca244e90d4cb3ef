#pragma once
// A StatusNotifier watcher stand-in on a session bus: it takes the items'
// registrations the way a panel's tray host would, and talks to the item and
// its menu (dbusmenu) as a user's clicks would.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// GLib's own names, declared here so the tests that use this need no GLib headers.
typedef struct _GDBusConnection GDBusConnection;  // NOLINT(bugprone-reserved-identifier)
typedef struct _GMainLoop GMainLoop;              // NOLINT(bugprone-reserved-identifier)
typedef struct _GMainContext GMainContext;        // NOLINT(bugprone-reserved-identifier)

namespace korvanta::testing {

struct TrayMenuEntry {
  int id;
  std::string label;
};

class TrayWatcher {
 public:
  explicit TrayWatcher(const std::string& bus_address);
  ~TrayWatcher();
  bool ok() const { return connection_ != nullptr; }

  // The first item registered: bus name and object path.
  bool wait_for_item(std::chrono::milliseconds limit);
  std::string item_property_string(const char* property);
  std::vector<TrayMenuEntry> menu();
  // dbusmenu Event "clicked"; a program that ends may not answer.
  bool click(int id, bool may_end_the_program = false);
  bool secondary_activate();  // the item's SecondaryActivate (a middle click)

  // Called on the stand-in's own thread.
  void registered(const std::string& sender, const std::string& service);

 private:
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  unsigned object_id_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> item_;  // bus name, path
};

}  // namespace korvanta::testing
