#pragma once
// Doubles for the editor command: a scheduler the test steps by hand (no real
// waiting), a launcher that records or fails, and console lines kept in order.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/editor/editor_command.hpp"

namespace korvanta::editor::testing {

struct ManualScheduler : EditScheduler {
  std::deque<std::function<void()>> queue;
  std::vector<std::chrono::milliseconds> pauses;
  void post(std::function<void()> work) override { queue.push_back(std::move(work)); }
  void after(std::chrono::milliseconds pause, std::function<void()> work) override {
    pauses.push_back(pause);
    queue.push_back(std::move(work));
  }
  bool run_one() {
    if (queue.empty()) return false;
    auto work = std::move(queue.front());
    queue.pop_front();
    work();
    return true;
  }
  void run_all() {
    while (run_one()) {
    }
  }
};

struct RecordingLauncher : EditorLauncher {
  std::vector<std::filesystem::path> launched;
  std::optional<std::string> error;
  std::function<void(const std::filesystem::path&)> on_launch;  // plays the user
  Result<void> launch(const std::filesystem::path& path) override {
    launched.push_back(path);
    if (error) return fail(*error);
    if (on_launch) on_launch(path);
    return {};
  }
};

struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Ports on the doubles; console lines land in lines as "out: ..." / "err: ...".
inline EditorPorts fake_ports(std::shared_ptr<EditorLauncher> launcher, std::shared_ptr<EditScheduler> scheduler,
                              Lines& lines, std::filesystem::path temp_dir) {
  EditorPorts ports;
  ports.launcher = std::move(launcher);
  ports.scheduler = std::move(scheduler);
  ports.temp_dir = [temp_dir] { return temp_dir; };
  ports.out = [&lines](std::string_view l) { lines.add("out: " + std::string(l)); };
  ports.err = [&lines](std::string_view l) { lines.add("err: " + std::string(l)); };
  return ports;
}

}  // namespace korvanta::editor::testing
