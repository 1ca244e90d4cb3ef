/*
 * Plays the host's part with plain public fields that a test fills in beforehand and reads
 * afterwards. Window calls look their label up in one map, and those that change something also
 * add a line to a shared log, so a test can compare the exact order of effects. Refusals come from
 * flags and a list of operation names. Posted closures stay queued until the test drains them, and
 * the screen snapshot is worked out from the same map on request.
 */
#pragma once
// An application handle for unit tests: windows are entries of a map, posted
// closures wait until the test runs them, every operation is logged.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/host/app_handle.hpp"

namespace korvanta::testing {

class FakeAppHandle final : public host::AppHandle {
 public:
  struct Window {
    bool visible = true;
    double width = 0, height = 0;
    double x = 0, y = 0;  // last position asked for
    host::WindowOptions options;
  };

  // std::less<> lets find take a string_view without building a std::string. Writing
  // windows["main"] in a test is enough to add a window, which starts visible with zero size and
  // position.
  std::map<std::string, Window, std::less<>> windows;
  std::vector<std::string> log;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::deque<std::function<void()>> posted;
  bool refuse_post = false;
  bool refuse_emit = false;
  bool fail_resize = false;
  bool visibility_unreadable = false;
  // What primary_monitor answers (none by default), and operations that fail
  // with "<op> refused": "move", "size", "on_top", "show", "focus", "create".
  Result<std::optional<host::Monitor>> monitor = std::optional<host::Monitor>{};
  // Names are compared as whole words, and an operation stays refused for as long as its name is
  // in the list.
  std::vector<std::string> failing;
  // Published screen state: monitors as given, windows from the map (logical
  // values times scale_factor).
  std::optional<std::vector<host::Monitor>> monitors;
  double scale_factor = 1.0;
  bool main_thread = false;                    // what on_main_thread() answers
  std::optional<std::string> clipboard_error;  // set: write_clipboard_text fails with it
  std::vector<std::string> clipboard;          // texts written, oldest first

  // Each closure is taken off the queue before it runs, so it may post further closures itself;
  // the loop runs those too and ends once the queue is empty.
  void run_posted() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }

  Result<void> post_to_main(std::function<void()> fn) override {
    if (refuse_post) return fail("event loop closed");
    posted.push_back(std::move(fn));
    return {};
  }
  Result<void> emit(std::string_view event, std::string_view payload) override {
    if (refuse_emit) return fail("emit refused");
    emitted.emplace_back(std::string(event), std::string(payload));
    return {};
  }
  void request_exit(int code) override { log.push_back("exit " + std::to_string(code)); }

  bool window_exists(std::string_view label) override { return windows.find(label) != windows.end(); }
  Result<bool> is_window_visible(std::string_view label) override {
    auto it = windows.find(label);
    if (it == windows.end()) return fail("Window not found");
    if (visibility_unreadable) return fail("cannot read visibility");
    return it->second.visible;
  }
  Result<void> show_window(std::string_view label) override {
    if (refused("show")) return fail("show refused");
    return set_visible(label, true, "show");
  }
  Result<void> hide_window(std::string_view label) override { return set_visible(label, false, "hide"); }
  Result<void> focus_window(std::string_view label) override {
    // A missing window must answer "Window not found" even when focus is set to fail, so the
    // refusal applies to existing windows only. Showing differs: its refusal comes before the
    // lookup.
    if (refused("focus") && window_exists(label)) return fail("focus refused");
    return touch(label, "focus");
  }
  Result<void> destroy_window(std::string_view label) override {
    auto r = touch(label, "destroy");
    // Only reached when touch found the label, so find cannot return end(), which erase must not
    // be given.
    if (r) windows.erase(windows.find(label));
    return r;
  }
  Result<void> create_window(const host::WindowOptions& options) override {
    if (refused("create")) return fail("create refused");
    log.push_back("create " + options.label);
    Window w;
    w.visible = options.visible;
    w.width = options.width;
    w.height = options.height;
    w.options = options;
    // Creating a label that is already there replaces the whole entry, so its position goes back
    // to 0, 0.
    windows.insert_or_assign(options.label, w);
    return {};
  }
  Result<void> set_window_size(std::string_view label, double width, double height) override {
    auto it = windows.find(label);
    if (it == windows.end()) return fail("Window not found");
    // Both switches give the same message. The check stands before the assignments, so a refused
    // resize keeps the old size and logs nothing.
    if (fail_resize || refused("size")) return fail("resize refused");
    it->second.width = width;
    it->second.height = height;
    log.push_back("size " + std::string(label));
    return {};
  }
  Result<void> set_window_position(std::string_view label, double x, double y) override {
    if (refused("move") && window_exists(label)) return fail("move refused");
    auto r = touch(label, "move");
    if (r) {
      windows.find(label)->second.x = x;
      windows.find(label)->second.y = y;
    }
    return r;
  }
  Result<void> set_always_on_top(std::string_view label, bool) override {
    if (refused("on_top") && window_exists(label)) return fail("on_top refused");
    return touch(label, "on_top");
  }
  Result<std::optional<host::Monitor>> primary_monitor(std::string_view label) override {
    if (!window_exists(label)) return fail("Window not found");
    return monitor;
  }
  void apply_rounded_corners(std::string_view label) override { log.push_back("round " + std::string(label)); }
  host::ScreenSnapshot screen_snapshot() override {
    host::ScreenSnapshot out;
    out.monitors = monitors;
    for (const auto& [label, w] : windows) {
      // The cast drops the fraction: 10.5 at a scale of 1.5 is 15.75 and becomes 15.
      const auto px = [&](double v) { return static_cast<int>(v * scale_factor); };
      out.windows.push_back({label, w.visible, px(w.x), px(w.y), px(w.width), px(w.height), scale_factor});
    }
    return out;
  }
  bool on_main_thread() const override { return main_thread; }
  Result<void> write_clipboard_text(std::string_view text) override {
    if (clipboard_error) return fail(*clipboard_error);
    clipboard.emplace_back(text);
    log.push_back("clipboard");
    return {};
  }

 private:
  bool refused(const std::string& op) const {
    for (const auto& f : failing)
      if (f == op) return true;
    return false;
  }
  // Checks existence and logs in one place. A missing label leaves no log line, and callers change
  // the window only after success here.
  Result<void> touch(std::string_view label, const std::string& what) {
    if (windows.find(label) == windows.end()) return fail("Window not found");
    log.push_back(what + " " + std::string(label));
    return {};
  }
  Result<void> set_visible(std::string_view label, bool visible, const std::string& what) {
    auto r = touch(label, what);
    if (r) windows.find(label)->second.visible = visible;
    return r;
  }
};

}  // namespace korvanta::testing
