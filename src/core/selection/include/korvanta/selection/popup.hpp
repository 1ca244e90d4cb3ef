#pragma once
// The popup window "selection_popup": created ahead of use (at most three
// requests per process), placed next to the pointer, shown, hidden after 5 s
// unless shown anew, hidden on request. Callers on other threads only compute
// and post; window work runs on the event-loop thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/selection/placement.hpp"
#include "korvanta/selection/timer.hpp"

namespace korvanta::selection {

inline constexpr std::chrono::seconds POPUP_AUTO_HIDE_SECS{5};
inline constexpr std::chrono::seconds POPUP_PRECREATE_DELAY_SECS{2};
inline constexpr std::uint32_t POPUP_MAX_CREATE_ATTEMPTS = 3;

using host::run_on_main;

// The window's options: 34 x 34, hidden, unfocused, undecorated, on top, transparent.
host::WindowOptions selection_popup_window_options();

// hide_selection_popup: hides "selection_popup" on the event-loop thread if it is visible.
using host::hide_selection_popup;

// What the worker asks of the popup.
class PopupPort {
 public:
  virtual ~PopupPort() = default;
  virtual void show_at(std::int32_t x, std::int32_t y) = 0;
  virtual void hide() = 0;
};

class PopupController final : public PopupPort {
 public:
  // app and timer outlive the controller.
  PopupController(host::AppHandle& app, Timer& timer) : app_(app), timer_(timer) {}

  // Requests the creation when the window is missing and fewer than 3 requests were made.
  void ensure();
  // Schedules ensure() 2 s from now.
  void schedule_precreation();
  void show_at(std::int32_t x, std::int32_t y) override;
  void hide() override { hide_selection_popup(app_); }

  std::uint32_t create_attempts() const { return create_attempts_.load(); }
  std::uint64_t show_generation() const { return show_generation_.load(); }

 private:
  void create_on_main();
  void present_on_main(std::uint64_t generation, int size, PopupPlace place);
  void auto_hide_on_main(std::uint64_t generation);

  host::AppHandle& app_;
  Timer& timer_;
  std::atomic<std::uint32_t> create_attempts_{0};  // POPUP_CREATE_ATTEMPTS
  std::atomic<std::uint64_t> show_generation_{0};  // POPUP_SHOW_GENERATION
  std::uint64_t presented_generation_ = 0;         // event-loop thread only
};

}  // namespace korvanta::selection
