#pragma once
// Helpers for tests on the test X server (KORVANTA_TEST_DISPLAY): putting data on
// the CLIPBOARD with xclip, owners that misbehave, and an active window with a title.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sample_images.hpp"
#include "xclip_feed.hpp"

// Xlib's own name; its header's macros (None, Status, Bool) would reach every test.
using Display = struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace korvanta::platform::testing {

// Waits (polling every 50 ms) until the condition holds or the limit passes.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

using XWindowId = unsigned long;

// The test display; fails the current test when KORVANTA_TEST_DISPLAY is not set.
std::string test_display();

// A test on the test display whose CLIPBOARD nobody owns at the start and end.
class ClipboardDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = test_display();
    ASSERT_FALSE(display.empty());
    clear_clipboard(display);
  }
  void TearDown() override {
    if (!display.empty()) clear_clipboard(display);
  }
  std::string display;
};

// An owner of CLIPBOARD on its own connection and thread that answers only the
// targets it was given; when silent it never answers at all. A slow one answers
// each request answer_delay after it came, also when it has lost the
// selection meanwhile.
class TestSelectionOwner {
 public:
  struct Offer {
    std::string type;  // the property type to answer with
    std::string data;
  };
  TestSelectionOwner(const std::string& display, std::map<std::string, Offer> offers, bool silent = false,
                     std::chrono::milliseconds answer_delay = std::chrono::milliseconds(0));
  ~TestSelectionOwner();
  // A plain text on offer as UTF8_STRING.
  static std::map<std::string, Offer> text_offer(const std::string& text) {
    return {{"UTF8_STRING", {"UTF8_STRING", text}}};
  }
  bool owns() const { return owns_; }
  // Whether a request for target has come in (answered or not yet).
  bool asked_for(const std::string& target) const;

 private:
  void serve();
  Display* display_ = nullptr;
  XWindowId window_ = 0;
  std::map<std::string, Offer> offers_;
  bool silent_;
  std::chrono::milliseconds answer_delay_;
  bool owns_ = false;
  mutable std::mutex asked_mutex_;
  std::vector<std::string> asked_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets the root's _NET_ACTIVE_WINDOW to a window of ours with the given titles;
// removes both again when destroyed.
class ActiveWindow {
 public:
  ActiveWindow(const std::string& display, std::optional<std::string> net_wm_name,
               std::optional<std::string> wm_name_latin1 = std::nullopt);
  ~ActiveWindow();
  XWindowId id() const { return window_; }
  void destroy_window();  // the property then names a window that is gone

 private:
  Display* display_ = nullptr;
  XWindowId window_ = 0;
  bool destroyed_ = false;
};

}  // namespace korvanta::platform::testing
