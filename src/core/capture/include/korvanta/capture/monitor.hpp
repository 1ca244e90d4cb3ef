#pragma once
// The capture loop: woken by each change of the clipboard's owner (and at least
// once a second where the clipboard cannot tell of changes, else every half
// minute), it hands every new text and image of the signed-in
// organization to the clip queue, whose worker stores it and announces it with
// "clipboard-update".
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvanta/capture/clip_queue.hpp"
#include "korvanta/capture/clip_storer.hpp"
#include "korvanta/capture/ports.hpp"
#include "korvanta/capture/sign_in_restore.hpp"
#include "korvanta/capture/source_app.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::capture {

inline constexpr std::chrono::seconds CLIPBOARD_POLL_INTERVAL{1};
// The longest wait of a clipboard that tells of each change (a settings change
// such as the secret filter going off is applied by the next look).
inline constexpr std::chrono::seconds CLIPBOARD_TOLD_INTERVAL{30};
inline constexpr std::int64_t IMAGE_SETTLE_MS = 1500;
inline constexpr std::int64_t IMAGE_REPLACE_WINDOW_SECS = 19;
inline constexpr const char* IMAGE_CONTENT_TYPE = "image/png";
inline constexpr const char* UNKNOWN_SOURCE = "Unknown";
inline constexpr const char* IMAGE_CLIP_TEXT = "[image]";

// The loop's memory for its whole life.
struct ClipboardMonitorState {
  std::string last_text;
  std::string last_discarded_secret;
  std::string last_image_hash;
  std::optional<std::string> pending_image_hash;
  std::optional<std::chrono::steady_clock::time_point> pending_since;  // set exactly with pending_image_hash
  UtcDateTime pending_seen_at;  // when the pending image was first seen: the time it was copied
  // The text on the clipboard is last_discarded_secret: when the filter goes off
  // while it stays, it is taken without reading it again.
  bool secret_on_clipboard = false;

  // The pixel buffer (or content id) hashed last and its MD5: a clipboard that
  // has not changed hands out the same immutable buffer or id, which then need
  // not be hashed again. Not owned: the loop keeps no pixels it is done with.
  std::weak_ptr<const std::vector<std::uint8_t>> hashed_pixels;
  std::uint64_t hashed_content_id = 0;
  std::string hashed_pixels_md5;
  // The pixels of an image not yet stored or skipped, kept until it is.
  std::shared_ptr<const std::vector<std::uint8_t>> unfinished_pixels;

  // The restore of the saved sign-in, from the first clip copied with nobody
  // signed in; its wait runs from the loop's first look.
  std::optional<SignInRestore> restore;
  std::optional<std::chrono::steady_clock::time_point> first_look;
};

// Everything the loop talks to: capture reads the clipboard and hands clips to
// the queue; the storing worker writes them with clips and images and tells
// the page through emitter.
struct CapturePorts {
  Clipboard& clipboard;
  ForegroundWindow& foreground;
  Clock& clock;
  ClipStore& clips;
  ImageStore& images;
  Emitter& emitter;
  CaptureSettings& settings;
  Console& console;
  ClipQueue& queue;

  StorerPorts storer() const { return {clips, images, emitter, settings, console, clock}; }
};

// The object key of an image: "images/{organization}/{md5}.png".
std::string image_object_key(const std::string& organization_id, const std::string& md5_hex);

// A settled image as a clip to queue: its PNG and its row (object key, MD5 of the
// pixels, sources, copy time, organization), or the error text ("Empty image",
// "Failed to build image buffer", "PNG encode failed: {}"). pixels_md5 may carry
// the MD5 of the image's bytes when already known.
Result<QueuedClip> prepare_clipboard_image(const ClipboardImage& image, const std::string& organization_id,
                                           const std::string& source_app, const std::string& source_window,
                                           UtcDateTime copied_at,
                                           const std::optional<std::string>& pixels_md5 = std::nullopt);

// One cycle: the text phase, then the image phase.
void run_capture_cycle(ClipboardMonitorState& state, CapturePorts& ports);

// When the next cycle is due at the latest after one that ended at `now`: one
// poll interval later (CLIPBOARD_TOLD_INTERVAL for a clipboard that tells of
// each change, unless clips are held for a saved sign-in), or when the pending
// image has settled if that is sooner.
std::chrono::steady_clock::time_point next_cycle_due(const ClipboardMonitorState& state,
                                                     std::chrono::steady_clock::time_point now,
                                                     bool told_of_changes = false);

// Prints the start line, then runs a cycle on each change of the clipboard and
// whenever one is due (next_cycle_due), until stop is requested. Never throws.
void monitor_clipboard(CapturePorts ports, std::stop_token stop);

// The capture as the program runs it: monitor_clipboard on a thread of its
// own and the storing worker on another. stop() ends capture after the cycle in
// progress, lets the worker finish the write in progress, and joins both; the
// clips not yet stored stay queued on disk. Destruction stops.
class ClipboardMonitor {
 public:
  explicit ClipboardMonitor(CapturePorts ports);
  ~ClipboardMonitor();
  ClipboardMonitor(const ClipboardMonitor&) = delete;
  ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;
  void stop();

 private:
  ClipStoringWorker worker_;
  std::jthread thread_;
};

}  // namespace korvanta::capture
