#pragma once
// The capture loop: once a second, every new clipboard text and image of the
// signed-in organization becomes a stored clip, announced with "clipboard-update".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvanta/capture/ports.hpp"
#include "korvanta/capture/source_app.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::capture {

inline constexpr std::chrono::seconds CLIPBOARD_POLL_INTERVAL{1};
inline constexpr std::int64_t IMAGE_SETTLE_MS = 1500;
inline constexpr std::int64_t IMAGE_REPLACE_WINDOW_SECS = 19;
inline constexpr const char* IMAGE_CONTENT_TYPE = "image/png";
inline constexpr const char* UNKNOWN_SOURCE = "Unknown";
inline constexpr const char* IMAGE_CLIP_TEXT = "[image]";

// The image clip this loop stored last.
struct LastSavedImage {
  std::string object_key;
  std::string source_app;
  std::int64_t entry_id = 0;
  std::chrono::steady_clock::time_point saved_at;
};

// The loop's memory for its whole life.
struct ClipboardMonitorState {
  std::string last_text;
  std::string last_discarded_secret;
  std::string last_image_hash;
  std::optional<std::string> pending_image_hash;
  std::optional<std::chrono::steady_clock::time_point> pending_since;  // set exactly with pending_image_hash
  std::optional<LastSavedImage> last_saved_image;

  // The pixel buffer (or content id) hashed last and its MD5: a clipboard that
  // has not changed hands out the same immutable buffer or id, which then need
  // not be hashed again. Not owned: the loop keeps no pixels it is done with.
  std::weak_ptr<const std::vector<std::uint8_t>> hashed_pixels;
  std::uint64_t hashed_content_id = 0;
  std::string hashed_pixels_md5;
  // The pixels of an image not yet stored or skipped, kept until it is.
  std::shared_ptr<const std::vector<std::uint8_t>> unfinished_pixels;
};

// Everything the loop talks to.
struct CapturePorts {
  Clipboard& clipboard;
  ForegroundWindow& foreground;
  Clock& clock;
  ClipStore& clips;
  ImageStore& images;
  Emitter& emitter;
  CaptureSettings& settings;
  Console& console;
};

// The object key of an image: "images/{organization}/{md5}.png".
std::string image_object_key(const std::string& organization_id, const std::string& md5_hex);

// Stores one settled image: PNG upload first, then its row. Answers (object key, row id)
// or the error text. pixels_md5 may carry the MD5 of the image's bytes when already known.
Result<std::pair<std::string, std::int64_t>> store_clipboard_image(
    const ClipboardImage& image, ClipStore& clips, ImageStore& images, Clock& clock, const std::string& organization_id,
    const std::string& source_app, const std::string& source_window,
    const std::optional<std::string>& pixels_md5 = std::nullopt);

// One cycle without its leading sleep: the text phase, then the image phase.
void run_capture_cycle(ClipboardMonitorState& state, CapturePorts& ports);

// Prints the start line, then sleeps CLIPBOARD_POLL_INTERVAL and runs a cycle, for
// ever or until stop is requested. Never throws.
void monitor_clipboard(CapturePorts ports, std::stop_token stop);

// monitor_clipboard on a thread of its own; stops and joins when destroyed.
class ClipboardMonitor {
 public:
  explicit ClipboardMonitor(CapturePorts ports);
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;
  void stop();

 private:
  std::jthread thread_;
};

}  // namespace korvanta::capture
