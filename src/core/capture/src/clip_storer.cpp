#include "korvanta/capture/clip_storer.hpp"

#include <algorithm>
#include <exception>

#include "korvanta/capture/monitor.hpp"
#include "korvanta/capture/update_payload.hpp"

namespace korvanta::capture {
namespace {

using std::chrono::milliseconds;

// The longest the worker sleeps with clips of another organization queued: a
// sign-in shows within it.
constexpr milliseconds kSessionRecheck{1000};
constexpr std::int64_t kMicrosPerSecond = 1'000'000;

}  // namespace

void ClipStorer::emit_update(const QueuedClip& clip, bool report_failure) {
  ClipboardUpdatePayload payload;
  payload.text = clip.is_image() ? std::string(IMAGE_CLIP_TEXT) : clip.entry.content;
  payload.timestamp = ports_.clock.unix_seconds();
  payload.content_type = clip.is_image() ? "image" : "text";
  payload.source_app = clip.entry.source_app;
  payload.source_window = clip.entry.source_window;
  auto emitted = ports_.emitter.emit(CLIPBOARD_UPDATE_EVENT, to_json(payload));
  if (!emitted && report_failure) ports_.console.out("❌ Failed to emit clipboard event: " + emitted.error());
}

ClipStorer::Outcome ClipStorer::store_text(const QueuedClip& clip) {
  auto saved = ports_.clips.save(clip.entry);
  if (!saved) return {std::nullopt, std::move(saved).error()};
  ports_.console.out("✅ Saved clipboard entry #" + std::to_string(*saved) +
                     " for organization: " + *clip.entry.organization_id);
  emit_update(clip, true);
  return {*saved, {}};
}

ClipStorer::Outcome ClipStorer::store_image(const QueuedClip& clip) {
  std::optional<std::int64_t> id;
  std::optional<StoreError> upload_failure;
  auto stored = ports_.clips.holding_object_key(clip.entry.content, [&]() -> Result<void, StoreError> {
    auto put = ports_.images.upload(clip.entry.content, clip.png, IMAGE_CONTENT_TYPE);
    if (!put) {
      upload_failure = put.error();
      return fail(std::move(put).error());
    }
    auto saved = ports_.clips.save(clip.entry);
    if (!saved) return fail(std::move(saved).error());
    id = *saved;
    return {};
  });
  if (upload_failure) return {std::nullopt, std::move(*upload_failure)};
  if (!stored) {
    return {std::nullopt, StoreError("Failed to save image entry: " + stored.error().text, stored.error().may_pass)};
  }
  ports_.console.out("✅ Saved clipboard image to R2: " + clip.entry.content);
  after_image_stored(clip, *id);
  emit_update(clip, false);
  return {*id, {}};
}

// An image of the same application copied less than 20 s after the one stored
// before it is taken for a new version of it: the previous clip goes.
void ClipStorer::after_image_stored(const QueuedClip& clip, std::int64_t id) {
  std::optional<StoredImage> previous = std::exchange(last_saved_image_, std::nullopt);
  if (!clip.replaceable) return;
  const std::string& organization = *clip.entry.organization_id;
  const std::int64_t copied_at = clip.entry.timestamp.unix_micros();
  if (previous && previous->organization_id == organization && previous->source_app == clip.entry.source_app &&
      copied_at >= previous->copied_at_micros &&
      (copied_at - previous->copied_at_micros) / kMicrosPerSecond <= IMAGE_REPLACE_WINDOW_SECS &&
      previous->entry_id != id) {
    auto removed = ports_.clips.remove(previous->entry_id, organization);
    if (!removed) {
      ports_.console.err("⚠️ Could not remove superseded clip: " + removed.error().text);
    } else if (*removed) {
      // The key stays recorded while its object is left: a later sweep deletes it.
      auto deleted = ports_.images.remove(previous->object_key);
      if (!deleted) {
        ports_.console.err("⚠️ Superseded image left in R2 (" + previous->object_key + "): " + deleted.error().text);
      } else {
        (void)ports_.clips.object_deleted(previous->object_key);
      }
      ports_.console.out("🧹 Replaced previous version of this image");
    }
  }
  last_saved_image_ = StoredImage{organization, clip.entry.content, clip.entry.source_app, id, copied_at};
}

// Every clip queued behind the failure gets one line saying so.
void ClipStorer::announce_queued(const std::string& organization_id) {
  for (const std::uint64_t seq : queue_.queued_after(organization_id, announced_through_)) {
    ports_.console.out("⏳ Clipboard entry queued until it can be saved: " + failure_text_);
    announced_through_ = seq;
  }
}

ClipStorer::Step ClipStorer::step() {
  const std::optional<std::string> organization = ports_.settings.organization_id();
  if (!organization) return Step::Idle;
  if (failing_organization_ && *failing_organization_ != *organization) {
    failing_organization_.reset();
    retry_at_.reset();
  }
  if (retry_at_ && ports_.clock.monotonic_now() < *retry_at_) {
    announce_queued(*organization);
    return Step::Waiting;
  }
  std::optional<ClipQueue::Taken> taken = queue_.take_oldest(*organization);
  if (!taken) {
    failing_organization_.reset();
    retry_at_.reset();
    return Step::Idle;
  }
  const QueuedClip& clip = taken->clip;
  Outcome outcome = clip.is_image() ? store_image(clip) : store_text(clip);
  if (outcome.id) {
    queue_.finish(taken->seq);
    failing_organization_.reset();
    retry_at_.reset();
    return Step::Stored;
  }
  if (!outcome.error.may_pass) {
    queue_.finish(taken->seq);
    if (clip.is_image()) {
      ports_.console.err("❌ Failed to store clipboard image: " + outcome.error.text);
    } else {
      ports_.console.out("❌ Failed to save clipboard entry: " + outcome.error.text);
    }
    return Step::Dropped;
  }
  queue_.put_back(taken->seq);
  retry_delay_ = failing_organization_ ? std::min(retry_delay_ * 2, LONGEST_RETRY_DELAY) : FIRST_RETRY_DELAY;
  failing_organization_ = *organization;
  failure_text_ = outcome.error.text;
  retry_at_ = ports_.clock.monotonic_now() + retry_delay_;
  if (taken->seq > announced_through_) announced_through_ = taken->seq - 1;
  announce_queued(*organization);
  return Step::Failed;
}

ClipStorer::Step ClipStorer::run_due() {
  while (true) {
    const Step s = step();
    if (s != Step::Stored && s != Step::Dropped) return s;
  }
}

ClipStoringWorker::ClipStoringWorker(ClipQueue& queue, StorerPorts ports)
    : queue_(queue), storer_(queue, ports), console_(ports.console), thread_([this](std::stop_token stop) {
        run(stop);
      }) {}

ClipStoringWorker::~ClipStoringWorker() { stop(); }

void ClipStoringWorker::stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void ClipStoringWorker::run(std::stop_token stop) {
  using Step = ClipStorer::Step;
  using SteadyClock = std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    const std::uint64_t seen = queue_.pushes();
    Step s = Step::Idle;
    try {
      s = storer_.run_due();
    } catch (const std::exception& e) {
      console_.err(std::string("❌ Storing a clipboard clip failed: ") + e.what());
    } catch (...) {
      console_.err("❌ Storing a clipboard clip failed");
    }
    SteadyClock::time_point until = SteadyClock::now() + std::chrono::hours(1);
    if (s == Step::Failed || s == Step::Waiting) {
      until = SteadyClock::now() + kSessionRecheck;
      if (auto at = storer_.retry_at()) until = std::min(until, *at);
    } else if (queue_.size() > 0) {
      until = SteadyClock::now() + kSessionRecheck;  // clips of another organization, or nobody signed in
    }
    queue_.wait(until, stop, seen);
  }
}

}  // namespace korvanta::capture
