/*
 * Collects named stop callbacks under a mutex and later runs them in the order they were added. A
 * callback that throws is reported by its name and the remaining ones still run.
 */
#include "korvanta/app/shutdown.hpp"

#include <exception>

#include "korvanta/util/console.hpp"

namespace korvanta::app {

void ShutdownSteps::add(std::string what, std::function<void()> stop) {
  const std::lock_guard lock(mutex_);
  steps_.emplace_back(std::move(what), std::move(stop));
}

void ShutdownSteps::run() {
  std::vector<std::pair<std::string, std::function<void()>>> steps;
  {
    const std::lock_guard lock(mutex_);
    // Taking the whole list out lets the callbacks run without the lock, so one that calls add
    // does not deadlock; a second run finds only later additions.
    steps.swap(steps_);
  }
  for (auto& [what, stop] : steps) {
    try {
      stop();
    } catch (const std::exception& e) {
      console::err("⚠️ Stopping " + what + " failed: " + e.what());
    } catch (...) {
      console::err("⚠️ Stopping " + what + " failed");
    }
  }
}

}  // namespace korvanta::app
