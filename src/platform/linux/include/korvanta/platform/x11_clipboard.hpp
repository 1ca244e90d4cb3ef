#pragma once
// The X11 CLIPBOARD selection read on a private X connection (no GTK), for the
// capture loop. Every transfer has a time-out; large ones use INCR.
#include <chrono>
#include <memory>
#include <string>

#include "korvanta/capture/ports.hpp"

namespace korvanta::platform {

struct X11ClipboardOptions {
  std::string display;  // empty: $DISPLAY
  // Longest wait for the owner's next answer (the selection notice or one INCR chunk).
  std::chrono::milliseconds step_timeout{2000};
  // Longest time for a whole transfer.
  std::chrono::milliseconds transfer_timeout{15000};
  // Largest transfer accepted (a 4K screenshot as PNG is far below).
  std::size_t max_transfer_bytes = std::size_t{256} * 1024 * 1024;
  // While the X server reports no change of owner, hand out the image read last
  // instead of fetching and decoding it again (off only to measure the difference).
  bool reuse_unchanged_image = true;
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

  // How many image transfers were made (a clipboard that did not change needs none).
  std::size_t image_fetch_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
