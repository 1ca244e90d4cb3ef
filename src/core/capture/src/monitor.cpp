#include "korvanta/capture/monitor.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>

#include "korvanta/capture/classification.hpp"
#include "korvanta/capture/copied_back.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/capture/privacy_filter.hpp"
#include "korvanta/capture/update_payload.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::capture {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

void emit_update(CapturePorts& ports, ClipboardUpdatePayload payload, bool report_failure) {
  payload.timestamp = ports.clock.unix_seconds();
  auto emitted = ports.emitter.emit(CLIPBOARD_UPDATE_EVENT, to_json(payload));
  if (!emitted && report_failure) ports.console.out("❌ Failed to emit clipboard event: " + emitted.error());
}

void run_text_phase(ClipboardMonitorState& state, CapturePorts& ports, const SourceApp& source) {
  auto read = ports.clipboard.read_text();
  if (!read) {
    if (read.error().is_not_available()) return;
    ports.console.err("⚠️ Clipboard error: " + read.error().description);
    ports.clipboard.reinitialize();
    ports.console.out("🔄 Clipboard reinitialized");
    return;
  }
  std::string& text = read.value();
  if (korvanta::text::trim(text).empty()) return;
  if (text == state.last_text) return;

  const std::optional<std::string> organization = ports.settings.organization_id();
  if (!organization) {
    ports.console.out("⚠️ No organization ID found - user not logged in, skipping clipboard save");
    state.last_text = text;
    return;
  }

  if (ports.settings.secret_filter_enabled() && looks_like_secret(text)) {
    if (text != state.last_discarded_secret) {
      ports.console.out("🔒 Discarded a secret-looking clip (privacy filter on)");
      state.last_discarded_secret = text;
    }
    return;
  }

  ports.console.out("📋 Saved clipboard text (len " + std::to_string(text.size()) + ")");
  db::NewClipboardEntry entry =
      new_clipboard_entry(text, source.source_app, source.source_window, ports.clock.utc_now());
  entry.organization_id = *organization;
  auto saved = ports.clips.save(std::move(entry));
  if (!saved) {
    // Not announced and not marked as handled: the next cycle tries again.
    ports.console.out("❌ Failed to save clipboard entry: " + saved.error());
    return;
  }
  ports.console.out("✅ Saved clipboard entry #" + std::to_string(*saved) + " for organization: " + *organization);
  emit_update(ports, {text, 0, "text", source.source_app, source.source_window}, true);
  state.last_text = std::move(text);
}

bool same_buffer(const std::weak_ptr<const std::vector<std::uint8_t>>& seen,
                 const std::shared_ptr<const std::vector<std::uint8_t>>& now) {
  return now && !seen.owner_before(now) && !now.owner_before(seen);
}

// None: an image handed out by its id alone that this loop has not hashed.
std::optional<std::string> image_hash(ClipboardMonitorState& state, const ClipboardImage& image) {
  const bool known_id = image.content_id != 0 && image.content_id == state.hashed_content_id;
  if (!known_id && !same_buffer(state.hashed_pixels, image.rgba)) {
    if (!image.rgba && image.content_id != 0) return std::nullopt;
    state.hashed_pixels = image.rgba;
    state.hashed_pixels_md5 = image.rgba ? md5_hex(std::span<const std::uint8_t>(*image.rgba)) : md5_hex("");
  }
  state.hashed_content_id = image.content_id;
  return state.hashed_pixels_md5;
}

// The image is stored or skipped: its pixels are no longer needed here.
void finish_image(ClipboardMonitorState& state, const std::string& hash) {
  state.last_image_hash = hash;
  state.unfinished_pixels.reset();
}

void replace_previous_image(CapturePorts& ports, const LastSavedImage& previous, const std::string& organization) {
  auto removed = ports.clips.remove(previous.entry_id, organization);
  if (!removed) {
    ports.console.err("⚠️ Could not remove superseded clip: " + removed.error());
    return;
  }
  if (!*removed) return;
  auto deleted = ports.images.remove(previous.object_key);
  if (!deleted) {
    ports.console.err("⚠️ Superseded image left in R2 (" + previous.object_key + "): " + deleted.error());
  }
  ports.console.out("🧹 Replaced previous version of this image");
}

void run_image_phase(ClipboardMonitorState& state, CapturePorts& ports, const SourceApp& source) {
  auto read = ports.clipboard.read_image();
  if (!read) {
    if (!read.error().is_not_available()) {
      ports.console.err("⚠️ Clipboard image read error: " + read.error().description);
    }
    return;
  }
  ClipboardImage image = std::move(read.value());
  const std::optional<std::string> known = image_hash(state, image);
  if (!known) return;
  const std::string& hash = *known;
  if (hash == state.last_image_hash) {
    state.unfinished_pixels.reset();
    return;
  }
  // Handed out by id alone, the image is the one hashed last, whose pixels
  // are kept here until it is finished.
  if (image.rgba) {
    state.unfinished_pixels = image.rgba;
  } else {
    image.rgba = state.unfinished_pixels;
  }

  if (state.pending_image_hash && *state.pending_image_hash == hash) {
    const auto elapsed_ms = duration_cast<milliseconds>(ports.clock.monotonic_now() - *state.pending_since).count();
    if (elapsed_ms <= IMAGE_SETTLE_MS - 1) return;
    state.pending_image_hash.reset();
    state.pending_since.reset();
  } else {
    state.pending_image_hash = hash;
    state.pending_since = ports.clock.monotonic_now();
    return;
  }

  const std::optional<std::string> organization = ports.settings.organization_id();
  if (!organization) {
    ports.console.out("⚠️ Image copied but user not logged in, skipping");
    finish_image(state, hash);
    return;
  }

  ports.console.out("🖼️ New clipboard image detected (" + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + ")");
  auto stored = store_clipboard_image(image, ports.clips, ports.images, ports.clock, *organization, source.source_app,
                                      source.source_window, hash);
  if (!stored) {
    ports.console.err("❌ Failed to store clipboard image: " + stored.error());
    return;
  }
  auto& [object_key, entry_id] = stored.value();
  ports.console.out("✅ Saved clipboard image to R2: " + object_key);
  finish_image(state, hash);

  std::optional<LastSavedImage> previous = std::exchange(state.last_saved_image, std::nullopt);
  if (is_copied_back_pixels(hash)) {
    // Our own copy-back: no previous version of anything, nor one of the next image.
    emit_update(ports, {IMAGE_CLIP_TEXT, 0, "image", source.source_app, source.source_window}, false);
    return;
  }
  if (previous && previous->source_app == source.source_app &&
      duration_cast<seconds>(ports.clock.monotonic_now() - previous->saved_at).count() <= IMAGE_REPLACE_WINDOW_SECS &&
      previous->entry_id != entry_id) {
    replace_previous_image(ports, *previous, *organization);
  }
  state.last_saved_image = LastSavedImage{object_key, source.source_app, entry_id, ports.clock.monotonic_now()};
  emit_update(ports, {IMAGE_CLIP_TEXT, 0, "image", source.source_app, source.source_window}, false);
}

void report_cycle_failure(CapturePorts& ports, const char* what) {
  ports.console.err(what ? std::string("❌ Clipboard capture cycle failed: ") + what
                         : std::string("❌ Clipboard capture cycle failed"));
}

template <class Phase>
void contained(CapturePorts& ports, Phase&& phase) {
  try {
    phase();
  } catch (const std::exception& e) {
    report_cycle_failure(ports, e.what());
  } catch (...) {
    report_cycle_failure(ports, nullptr);
  }
}

}  // namespace

std::string image_object_key(const std::string& organization_id, const std::string& md5_hex) {
  return "images/" + organization_id + "/" + md5_hex + ".png";
}

Result<std::pair<std::string, std::int64_t>> store_clipboard_image(
    const ClipboardImage& image, ClipStore& clips, ImageStore& images, Clock& clock, const std::string& organization_id,
    const std::string& source_app, const std::string& source_window, const std::optional<std::string>& pixels_md5) {
  if (image.width == 0 || image.height == 0 || image.byte_count() == 0) return fail("Empty image");
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  const std::span<const std::uint8_t> bytes(*image.rgba);
  const std::string hash = pixels_md5 ? *pixels_md5 : md5_hex(bytes);

  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(std::uint64_t{width} * 4, std::uint64_t{height}, &needed) || needed > bytes.size()) {
    return fail("Failed to build image buffer");
  }
  auto png = encode_png(width, height, bytes.first(static_cast<std::size_t>(needed)));
  if (!png) return fail("PNG encode failed: " + png.error());

  std::string key = image_object_key(organization_id, hash);
  auto uploaded = images.upload(key, std::move(png.value()), IMAGE_CONTENT_TYPE);
  if (!uploaded) return uploaded.failure();

  db::NewClipboardEntry entry;
  entry.content = key;
  entry.content_type = "image";
  entry.content_hash = hash;
  entry.source_app = source_app;
  entry.source_window = source_window;
  entry.timestamp = clock.utc_now();
  entry.organization_id = organization_id;
  auto saved = clips.save(std::move(entry));
  if (!saved) return fail("Failed to save image entry: " + saved.error());
  return std::pair<std::string, std::int64_t>{std::move(key), *saved};
}

void run_capture_cycle(ClipboardMonitorState& state, CapturePorts& ports) {
  std::optional<SourceApp> found = foreground_source_app(ports.foreground);
  const SourceApp source = found ? std::move(*found) : SourceApp{UNKNOWN_SOURCE, UNKNOWN_SOURCE};
  // A fault in the text phase must not cost the image phase its turn: a text that
  // keeps failing the same way would otherwise keep every image from being stored.
  contained(ports, [&] { run_text_phase(state, ports, source); });
  contained(ports, [&] { run_image_phase(state, ports, source); });
}

void monitor_clipboard(CapturePorts ports, std::stop_token stop) {
  ports.console.out("🔍 Clipboard monitoring started (text + images)...");
  ClipboardMonitorState state;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    {
      std::unique_lock lock(mutex);
      if (wake.wait_for(lock, stop, CLIPBOARD_POLL_INTERVAL, [] { return false; }) || stop.stop_requested()) return;
    }
    contained(ports, [&] { run_capture_cycle(state, ports); });
  }
}

ClipboardMonitor::ClipboardMonitor(CapturePorts ports)
    : thread_([ports](std::stop_token stop) { monitor_clipboard(ports, stop); }) {}

ClipboardMonitor::~ClipboardMonitor() { stop(); }

void ClipboardMonitor::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

}  // namespace korvanta::capture
