#pragma once
// Putting a picture on the X11 CLIPBOARD: a thread with its own X connection
// owns the selection until another program takes it, and serves TARGETS,
// TIMESTAMP and image/png to any number of requestors at once (large pictures by
// INCR; a requestor that stops reading is dropped after a time-out). Not GTK: a
// paste never waits on the event loop, and programs without GTK use it alike.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvanta/images/image_commands.hpp"

namespace korvanta::platform {

struct X11ClipboardOwnerOptions {
  std::string display;  // empty: $DISPLAY
  // Longest wait of set_image for the server to confirm the ownership.
  std::chrono::milliseconds ownership_timeout{5000};
  // A requestor that takes longer than this to ask for the next INCR chunk is dropped.
  std::chrono::milliseconds requestor_timeout{5000};
  // Largest property written at once; larger data goes by INCR. 0: from the server's
  // largest request, at most 256 KiB.
  std::size_t chunk_bytes = 0;
};

class X11ClipboardOwner final : public images::ImageClipboard {
 public:
  explicit X11ClipboardOwner(X11ClipboardOwnerOptions options = {});
  ~X11ClipboardOwner() override;
  X11ClipboardOwner(const X11ClipboardOwner&) = delete;
  X11ClipboardOwner& operator=(const X11ClipboardOwner&) = delete;

  // Encodes the pixels as PNG on the calling thread, then takes the clipboard.
  Result<void> set_image(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) override;
  // Takes the clipboard with PNG data as it is.
  Result<void> set_png(std::vector<std::uint8_t> png);

  // Whether the clipboard is ours now (a program that took it ends that).
  bool owns_clipboard() const;

  // Ends the owner thread for good (its X connection closes; the clipboard is
  // given up) and joins it; later copies fail. Also done by the destructor.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvanta::platform
