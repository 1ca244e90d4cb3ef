#pragma once
// The test host's application handle: its event loop is the server's I/O
// thread, no window ever exists, and events are kept for inspection.
#include <asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/host/app_handle.hpp"

namespace korvanta::testhost {

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

class TestHostHandle final : public host::AppHandle {
 public:
  explicit TestHostHandle(asio::io_context& loop) : loop_(loop) {}

  Result<void> post_to_main(std::function<void()> fn) override;
  Result<void> emit(std::string_view event, std::string_view payload_json) override;
  void request_exit(int code) override;

  bool window_exists(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> destroy_window(std::string_view label) override;
  // Accepted, but no window comes into existence.
  Result<void> create_window(const host::WindowOptions& options) override;
  Result<void> set_window_size(std::string_view label, double width, double height) override;
  Result<void> set_window_position(std::string_view label, double x, double y) override;
  Result<void> set_always_on_top(std::string_view label, bool on) override;
  Result<std::optional<host::Monitor>> primary_monitor(std::string_view label) override;
  void apply_rounded_corners(std::string_view label) override;

  // The events emitted so far (the newest 1,000), oldest first.
  std::vector<EmittedEvent> events() const;
  std::optional<int> exit_code() const;

 private:
  asio::io_context& loop_;
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
};

}  // namespace korvanta::testhost
