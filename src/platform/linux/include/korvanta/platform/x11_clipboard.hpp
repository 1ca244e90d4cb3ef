#pragma once
// An X11 selection (CLIPBOARD for the capture loop, PRIMARY for the selection
// popup) read on a private X connection (no GTK). Every transfer has a
// time-out; large ones use INCR.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "korvanta/capture/ports.hpp"

namespace korvanta::platform {

struct X11ClipboardOptions {
  std::string display;                  // empty: $DISPLAY
  std::string selection = "CLIPBOARD";  // the selection read, e.g. "PRIMARY"
  // Longest wait for the owner's next answer (the selection notice or one INCR chunk).
  std::chrono::milliseconds step_timeout{2000};
  // Longest time for a whole transfer.
  std::chrono::milliseconds transfer_timeout{15000};
  // Largest transfer accepted (a 4K screenshot as PNG is far below).
  std::size_t max_transfer_bytes = std::size_t{256} * 1024 * 1024;
  // While the X server reports no change of owner, hand out the image read last
  // instead of fetching and decoding it again (off only to measure the difference).
  bool reuse_unchanged_image = true;
  // The same for text: while the owner and its selection stay, the text handed
  // out last is not fetched again (the read answers Unchanged).
  bool reuse_unchanged_text = true;
};

class X11Clipboard final : public capture::Clipboard {
 public:
  explicit X11Clipboard(X11ClipboardOptions options = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  Result<std::string, capture::ClipboardError> read_text() override;
  Result<capture::ClipboardImage, capture::ClipboardError> read_image() override;
  void reinitialize() override;
  // Wakes on an owner change reported by the X server (XFixes); without XFixes
  // it waits for the deadline.
  bool wait_for_change(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override;
  // Connected to a display with XFixes (owner changes are reported).
  bool tells_changes() override;

  // How many image transfers were made (a clipboard that did not change needs none).
  std::size_t image_fetch_count() const;
  // How many text transfers were made.
  std::size_t text_fetch_count() const;

  // Owner changes as the X server reports them (XFixes). The connection's
  // descriptor turns readable when one arrives; take_events() takes them in.
  // -1 when the display cannot be opened.
  int event_fd();
  void take_events();
  // The server time of the latest owner change taken in; none before the first.
  std::optional<std::uint32_t> last_owner_change_time() const;
  // The process that owns the selection now (X resource extension); none when
  // there is no owner or the server cannot tell.
  std::optional<pid_t> owner_pid();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
