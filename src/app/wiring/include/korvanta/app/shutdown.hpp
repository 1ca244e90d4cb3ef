#pragma once
// The program's orderly end. The owner of each thread, connection or queue is
// added once it exists; run() stops them one after another in the order they
// were added. SIGTERM, SIGINT and the tray's Quit all end the event loop, after
// which the program runs this list and returns its exit code.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvanta::app {

class ShutdownSteps {
 public:
  // what: a short name for the report of a step that throws.
  void add(std::string what, std::function<void()> stop);
  // Each step once, in order; one that throws is reported and the next runs.
  void run();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::function<void()>>> steps_;
};

}  // namespace korvanta::app
