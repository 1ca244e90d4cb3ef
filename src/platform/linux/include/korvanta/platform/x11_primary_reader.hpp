#pragma once
// The PRIMARY selection as the selection worker's fallback: read only when its
// owner changed at or after the press (X server times) and the owner is not
// this process. One reader with the capture's CLIPBOARD reader.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/selection/worker.hpp"

namespace korvanta::platform {

struct X11PrimaryReaderOptions {
  std::string display;  // empty: $DISPLAY
  // Programs such as xterm claim PRIMARY on release, after our event: how long
  // to wait for that claim.
  std::chrono::milliseconds claim_wait{300};
};

class X11PrimaryReader final : public selection::PrimaryReader {
 public:
  explicit X11PrimaryReader(X11PrimaryReaderOptions options = {});

  std::optional<std::string> read_fresh(std::uint32_t press_time) override;
  int event_fd() override { return reader_.event_fd(); }
  void pump() override { reader_.take_events(); }

 private:
  bool fresh(std::uint32_t press_time) const;
  X11PrimaryReaderOptions options_;
  X11Clipboard reader_;
};

// Server times wrap after 49.7 days: a is at or after b when a - b, taken as a
// signed 32-bit difference, is not negative.
inline bool server_time_at_or_after(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 0; }

}  // namespace korvanta::platform
