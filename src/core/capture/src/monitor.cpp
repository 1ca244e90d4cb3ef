#include "korvanta/capture/monitor.hpp"

#include <algorithm>
#include <exception>
#include <span>

#include "korvanta/capture/classification.hpp"
#include "korvanta/capture/copied_back.hpp"
#include "korvanta/capture/md5.hpp"
#include "korvanta/capture/png_codec.hpp"
#include "korvanta/capture/privacy_filter.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::capture {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr const char* kTextSkipped = "⚠️ No organization ID found - user not logged in, skipping clipboard save";
constexpr const char* kImageSkipped = "⚠️ Image copied but user not logged in, skipping";

// Where a new clip goes: the signed-in organization, or, while the saved
// sign-in is being restored, the saved one (held).
struct Destination {
  std::string organization;
  bool held = false;
};

// The session as one look sees it. The count is read first: a sign-in that
// lands between the two reads then shows as signed in, never as a restore
// that ended signed out.
struct SessionLook {
  std::uint64_t changes = 0;
  std::optional<std::string> organization;
};

SessionLook look_at_session(CapturePorts& ports) {
  SessionLook look;
  look.changes = ports.settings.session_changes();
  look.organization = ports.settings.organization_id();
  return look;
}

// The clips held for a restore that has ended without the saved organization
// are dropped, each with the line a clip copied while signed out gets.
void drop_ended_holds(ClipboardMonitorState& state, CapturePorts& ports, const SessionLook& session) {
  if (!state.restore) return;
  for (const HeldClip& clip :
       state.restore->settle(session.organization, session.changes, ports.clock.monotonic_now())) {
    if (ports.queue.discard(clip.seq)) ports.console.out(clip.image ? kImageSkipped : kTextSkipped);
  }
}

std::optional<Destination> destination(ClipboardMonitorState& state, CapturePorts& ports) {
  const SessionLook session = look_at_session(ports);
  drop_ended_holds(state, ports, session);
  if (session.organization) return Destination{*session.organization, false};
  if (!state.restore) {
    state.restore.emplace(ports.settings.saved_organization_id(),
                          state.first_look.value_or(ports.clock.monotonic_now()));
  }
  auto saved = state.restore->holding_for(session.changes, ports.clock.monotonic_now());
  if (!saved) return std::nullopt;
  return Destination{std::move(*saved), true};
}

// Queues the clip for its destination; a held clip is remembered as such.
void queue_clip(ClipboardMonitorState& state, CapturePorts& ports, const QueuedClip& clip, const Destination& to) {
  const std::uint64_t seq = ports.queue.push(clip);
  if (!to.held) return;
  state.restore->hold(HeldClip{seq, clip.is_image()});
  ports.console.out("⏳ Clipboard entry held until the saved sign-in is restored (organization: " + to.organization +
                    ")");
}

void run_text_phase(ClipboardMonitorState& state, CapturePorts& ports, const SourceApp& source) {
  auto read = ports.clipboard.read_text();
  std::string text;
  if (read) {
    text = std::move(read.value());
    state.secret_on_clipboard = false;
  } else if (read.error().is_unchanged()) {
    // Nothing new, unless the text left there is a secret the filter may now let through.
    if (!state.secret_on_clipboard) return;
    text = state.last_discarded_secret;
  } else {
    if (read.error().is_not_available()) return;
    ports.console.err("⚠️ Clipboard error: " + read.error().description);
    ports.clipboard.reinitialize();
    ports.console.out("🔄 Clipboard reinitialized");
    return;
  }
  if (korvanta::text::trim(text).empty()) return;
  if (text == state.last_text) return;

  const std::optional<Destination> to = destination(state, ports);
  if (!to) {
    ports.console.out(kTextSkipped);
    state.last_text = std::move(text);
    return;
  }

  if (ports.settings.secret_filter_enabled() && looks_like_secret(text)) {
    if (text != state.last_discarded_secret) {
      ports.console.out("🔒 Discarded a secret-looking clip (privacy filter on)");
      state.last_discarded_secret = text;
    }
    state.secret_on_clipboard = true;
    return;
  }
  state.secret_on_clipboard = false;

  if (take_edited_text(text)) {  // the edited clip's row already holds it
    state.last_text = std::move(text);
    return;
  }

  ports.console.out("📋 Saved clipboard text (len " + std::to_string(text.size()) + ")");
  QueuedClip clip;
  clip.entry = new_clipboard_entry(text, source.source_app, source.source_window, ports.clock.utc_now());
  clip.entry.organization_id = to->organization;
  queue_clip(state, ports, clip, *to);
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
    state.pending_seen_at = ports.clock.utc_now();
    return;
  }

  const std::optional<Destination> to = destination(state, ports);
  if (!to) {
    ports.console.out(kImageSkipped);
    finish_image(state, hash);
    return;
  }

  ports.console.out("🖼️ New clipboard image detected (" + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + ")");
  auto prepared = prepare_clipboard_image(image, to->organization, source.source_app, source.source_window,
                                          state.pending_seen_at, hash);
  finish_image(state, hash);
  if (!prepared) {
    // These failures come from the pixels themselves: another attempt would fail the same way.
    ports.console.err("❌ Failed to store clipboard image: " + prepared.error());
    return;
  }
  // Our own copy-back is no previous version of anything, nor one of the next
  // image; neither is an image whose application could not be told.
  prepared->replaceable = !is_copied_back_pixels(hash) && source.source_app != UNKNOWN_SOURCE;
  queue_clip(state, ports, *prepared, *to);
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

Result<QueuedClip> prepare_clipboard_image(const ClipboardImage& image, const std::string& organization_id,
                                           const std::string& source_app, const std::string& source_window,
                                           UtcDateTime copied_at, const std::optional<std::string>& pixels_md5) {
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

  QueuedClip clip;
  clip.entry.content = image_object_key(organization_id, hash);
  clip.entry.content_type = "image";
  clip.entry.content_hash = hash;
  clip.entry.source_app = source_app;
  clip.entry.source_window = source_window;
  clip.entry.timestamp = copied_at;
  clip.entry.organization_id = organization_id;
  clip.png = std::move(png.value());
  return clip;
}

void run_capture_cycle(ClipboardMonitorState& state, CapturePorts& ports) {
  std::optional<SourceApp> found = foreground_source_app(ports.foreground);
  const SourceApp source = found ? std::move(*found) : SourceApp{UNKNOWN_SOURCE, UNKNOWN_SOURCE};
  if (!state.first_look) state.first_look = ports.clock.monotonic_now();
  if (state.restore && state.restore->holding()) {
    contained(ports, [&] { drop_ended_holds(state, ports, look_at_session(ports)); });
  }
  // A fault in the text phase must not cost the image phase its turn: a text that
  // keeps failing the same way would otherwise keep every image from being stored.
  contained(ports, [&] { run_text_phase(state, ports, source); });
  contained(ports, [&] { run_image_phase(state, ports, source); });
}

std::chrono::steady_clock::time_point next_cycle_due(const ClipboardMonitorState& state,
                                                     std::chrono::steady_clock::time_point now, bool told_of_changes) {
  // Held clips are looked after every poll interval: dropped soon after the
  // restore has ended without their organization.
  const bool holding = state.restore && state.restore->holding();
  auto due = now + (told_of_changes && !holding ? CLIPBOARD_TOLD_INTERVAL : CLIPBOARD_POLL_INTERVAL);
  if (state.pending_since) due = std::min(due, *state.pending_since + milliseconds(IMAGE_SETTLE_MS));
  return due;
}

void monitor_clipboard(CapturePorts ports, std::stop_token stop) {
  ports.console.out("🔍 Clipboard monitoring started (text + images)...");
  ClipboardMonitorState state;
  // The first look comes one poll interval after the start, or at the first change.
  auto due = std::chrono::steady_clock::now() + CLIPBOARD_POLL_INTERVAL;
  while (!stop.stop_requested()) {
    contained(ports, [&] { (void)ports.clipboard.wait_for_change(due, stop); });
    if (stop.stop_requested()) return;
    contained(ports, [&] { run_capture_cycle(state, ports); });
    // The settling time is on the loop's clock; the wait is on the system's.
    const auto loop_now = ports.clock.monotonic_now();
    const auto now = std::chrono::steady_clock::now();
    due = now + (next_cycle_due(state, loop_now, ports.clipboard.tells_changes()) - loop_now);
  }
}

ClipboardMonitor::ClipboardMonitor(CapturePorts ports)
    : worker_(ports.queue, ports.storer()),
      thread_([ports](std::stop_token stop) { monitor_clipboard(ports, stop); }) {}

ClipboardMonitor::~ClipboardMonitor() { stop(); }

void ClipboardMonitor::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  worker_.stop();
}

}  // namespace korvanta::capture
