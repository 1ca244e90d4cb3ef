/*
 * Moves clips from the queue into the database and the image store, one at a time, on a thread of
 * its own. Each step looks up the signed-in organization, takes its oldest due clip and tries to
 * store it; the kind of error then decides whether the clip is dropped, set aside or put back. A
 * failure that is not the clip's own pauses the whole organization through retry_at_, while one
 * clip's own failure delays only that clip. The worker repeats this until nothing is due, then
 * sleeps until a push, a retry time or a recheck of the session.
 */
#include "korvanta/capture/clip_storer.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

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

// The payload carries the time of this call, not the time of the copy, so a clip stored after a
// long wait is announced with the later time. A failed emit never undoes the save.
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

// The clip must have an organization, which is dereferenced unchecked. A set `saved` in the
// Outcome means success; step() reads the error only when it is empty.
ClipStorer::Outcome ClipStorer::store_text(const QueuedClip& clip) {
  auto saved = ports_.clips.save(clip.entry);
  if (!saved) return {std::nullopt, std::move(saved).error()};
  ports_.console.out("✅ Saved clipboard entry #" + std::to_string(saved->id) +
                     " for organization: " + *clip.entry.organization_id);
  emit_update(clip, true);
  return {*saved, {}};
}

ClipStorer::Outcome ClipStorer::store_image(const QueuedClip& clip) {
  bool upload_failed = false;
  // The upload runs as a callback inside the database call, so its failure comes back through the
  // same result as a failure of the row. The flag set here tells the two apart afterwards.
  auto stored = ports_.clips.store_image(clip.entry, [&]() -> Result<void, StoreError> {
    auto put = ports_.images.upload(clip.entry.content, clip.png, IMAGE_CONTENT_TYPE);
    upload_failed = !put.ok();
    return put;
  });
  if (!stored) {
    StoreError error = std::move(stored).error();
    if (!upload_failed) error.text = "Failed to save image entry: " + error.text;
    return {std::nullopt, std::move(error)};
  }
  ports_.console.out("✅ Saved clipboard image to R2: " + clip.entry.content);
  after_image_stored(clip, *stored);
  emit_update(clip, false);
  return {*stored, {}};
}

// An image of the same application copied less than 20 s after the one stored
// before it is taken for a new version of it: the previous clip goes, when
// capture inserted its row (not refreshed a clip copied before), the user has
// neither pinned nor tagged it since, and no copy (here or on another machine)
// has refreshed it since. Its object is left to the sweeper: the deletion of
// the row records its key, and the sweeper is woken on a thread of its own.
void ClipStorer::after_image_stored(const QueuedClip& clip, const SavedClip& saved) {
  // Emptied before any return, so an image that is not replaceable also breaks the chain: the next
  // image finds no previous version to remove.
  std::optional<StoredImage> previous = std::exchange(last_saved_image_, std::nullopt);
  if (!clip.replaceable) return;
  const std::string& organization = *clip.entry.organization_id;
  const std::int64_t copied_at = clip.entry.timestamp.unix_micros();
  // A retried image can be stored after one copied later; the copied_at comparison keeps it from
  // replacing that newer one. The gap is cut to whole seconds, so 19,999,999 µs counts as 19. The
  // ids must differ because a repeated copy may refresh the same row, and removing it would delete
  // the clip just saved.
  if (previous && previous->row.inserted && previous->organization_id == organization &&
      previous->source_app == clip.entry.source_app && copied_at >= previous->copied_at_micros &&
      (copied_at - previous->copied_at_micros) / kMicrosPerSecond <= IMAGE_REPLACE_WINDOW_SECS &&
      previous->row.id != saved.id) {
    auto removed = ports_.clips.remove(previous->row, organization);
    if (!removed) {
      ports_.console.err("⚠️ Could not remove superseded clip: " + removed.error().text);
    } else if (*removed) {
      ports_.images.sweep_recorded(previous->object_key);
      ports_.console.out("🧹 Replaced previous version of this image");
    }
  }
  // Each replaceable image becomes the next one's predecessor, so the window runs from the latest
  // stored image, not from the first of a series.
  last_saved_image_ = StoredImage{organization, clip.entry.content, clip.entry.source_app, saved, copied_at};
}

// Every clip queued behind the failure gets one line saying so.
void ClipStorer::announce_queued(const std::string& organization_id) {
  // announced_through_ moves with each line printed, so later calls during the same pause print
  // only clips queued since.
  for (const std::uint64_t seq : queue_.queued_after(organization_id, announced_through_)) {
    ports_.console.out("⏳ Clipboard entry queued until it can be saved: " + failure_text_);
    announced_through_ = seq;
  }
}

void ClipStorer::print_failure(const QueuedClip& clip, const std::string& text) {
  if (clip.is_image()) {
    ports_.console.err("❌ Failed to store clipboard image: " + text);
  } else {
    ports_.console.out("❌ Failed to save clipboard entry: " + text);
  }
}

// Doubles from `first` per attempt, capped at `longest`. With 1 and 10 minutes, attempts 1 to 5
// give 1, 2, 4, 8 and 10 minutes. The loop ends once the cap is reached, so a high attempt count
// cannot overflow the pause.
std::chrono::milliseconds SetAsideRetries::pause_after(int attempts) const {
  std::chrono::milliseconds pause = first;
  for (int i = 1; i < attempts && pause < longest; ++i) pause *= 2;
  return std::min(pause, longest);
}

// The database and the store answer, so the failure is the clip's: it waits for
// an attempt of its own, or is dropped once it has failed for as long as it may.
ClipStorer::Step ClipStorer::failed_on_its_own(const ClipQueue::Taken& taken, const StoreError& error) {
  const QueuedClip& clip = taken.clip;
  const UtcDateTime now = ports_.clock.utc_now();
  FirstFailure failure = first_failures_.find(clip).value_or(FirstFailure{now, 0});
  ++failure.attempts;
  // Wall-clock time is needed here because the first failure may have been recorded before a
  // restart, across which monotonic times cannot be compared. The retry time below stays
  // monotonic.
  const std::int64_t failing_for = now.unix_micros() - failure.at.unix_micros();
  const std::int64_t may_fail_for =
      std::chrono::duration_cast<std::chrono::microseconds>(retries_.give_up_after).count();
  if (failing_for >= may_fail_for) {
    set_aside_.erase(taken.seq);
    queue_.finish(taken.seq);
    first_failures_.forget(clip);
    print_failure(clip, "gave up after " + std::to_string(failure.attempts) + " attempts on the clip copied " +
                            to_rfc3339(clip.entry.timestamp) + ": " + error.text);
    return Step::Dropped;
  }
  first_failures_.put(clip, failure, now);
  queue_.put_back(taken.seq);
  SetAsideClip& aside = set_aside_[taken.seq];
  aside.organization_id = *clip.entry.organization_id;
  // The last attempt falls on the hour, not a long pause after it.
  const auto pause = std::min<std::chrono::microseconds>(retries_.pause_after(failure.attempts),
                                                         std::chrono::microseconds(may_fail_for - failing_for));
  aside.retry_at = ports_.clock.monotonic_now() + pause;
  if (failure.attempts == 1 && taken.seq > announced_through_) {
    ports_.console.out("⏳ Clipboard entry queued until it can be saved: " + error.text);
  }
  return Step::SetAside;
}

// Clips no longer queued (dropped by the queue's limits) wait for nothing.
void ClipStorer::forget_set_aside_gone(const std::string& organization_id) {
  if (set_aside_.empty()) return;
  const std::vector<std::uint64_t> queued = queue_.queued_after(organization_id, 0);
  // The binary search needs the sequence numbers in ascending order. Entries of other
  // organizations stay, since the list says nothing about them.
  std::erase_if(set_aside_, [&](const auto& entry) {
    return entry.second.organization_id == organization_id &&
           !std::binary_search(queued.begin(), queued.end(), entry.first);
  });
}

std::optional<std::chrono::steady_clock::time_point> ClipStorer::retry_at() const {
  std::optional<std::chrono::steady_clock::time_point> at = retry_at_;
  for (const auto& [seq, aside] : set_aside_) {
    if (!at || aside.retry_at < *at) at = aside.retry_at;
  }
  return at;
}

// Handles at most one clip. Stored, Dropped and SetAside tell run_due() that another may be due;
// Idle, Waiting and Failed end its loop.
ClipStorer::Step ClipStorer::step() {
  const std::optional<std::string> organization = ports_.settings.organization_id();
  if (!organization) return Step::Idle;
  // The pause belongs to the organization that failed. Without this reset, a newly signed-in one
  // would wait out another's delay.
  if (failing_organization_ && *failing_organization_ != *organization) {
    failing_organization_.reset();
    retry_at_.reset();
  }
  const auto now = ports_.clock.monotonic_now();
  if (retry_at_ && now < *retry_at_) {
    announce_queued(*organization);
    return Step::Waiting;
  }
  // Clips set aside and not yet due are passed over, so younger clips can be stored before them.
  std::set<std::uint64_t> not_due;
  for (const auto& [seq, aside] : set_aside_) {
    if (aside.retry_at > now) not_due.insert(seq);
  }
  std::optional<ClipQueue::Taken> taken = queue_.take_oldest(*organization, not_due);
  // Waiting rather than Idle makes the worker consult retry_at(), so a set-aside clip gets its
  // attempt on time.
  if (!taken) {
    failing_organization_.reset();
    retry_at_.reset();
    forget_set_aside_gone(*organization);
    const bool waiting = std::any_of(set_aside_.begin(), set_aside_.end(),
                                     [&](const auto& entry) { return entry.second.organization_id == *organization; });
    return waiting ? Step::Waiting : Step::Idle;
  }
  const QueuedClip& clip = taken->clip;
  Outcome outcome = clip.is_image() ? store_image(clip) : store_text(clip);
  if (outcome.saved) {
    queue_.finish(taken->seq);
    set_aside_.erase(taken->seq);
    first_failures_.forget(clip);  // one set aside before a restart, too
    // Clearing this also restarts the backoff: the next organization-wide failure begins at
    // FIRST_RETRY_DELAY again.
    failing_organization_.reset();
    retry_at_.reset();
    return Step::Stored;
  }
  if (!outcome.error.may_pass()) {
    queue_.finish(taken->seq);
    set_aside_.erase(taken->seq);
    first_failures_.forget(clip);
    print_failure(clip, outcome.error.text);
    return Step::Dropped;
  }
  // The failure is blamed on the clip only if everything it depends on answers: the database, and
  // for an image the image store too. The probes run only for a Passing error, as the kind is
  // tested first.
  if (outcome.error.kind == StoreError::Kind::Passing && ports_.clips.answers() &&
      (!clip.is_image() || ports_.images.answers(clip.entry.content))) {
    failing_organization_.reset();
    retry_at_.reset();
    return failed_on_its_own(*taken, outcome.error);
  }
  queue_.put_back(taken->seq);
  // failing_organization_ doubles as the mark of an earlier failure, so it must be read before the
  // next line sets it. A first delay of 2 s would grow to 4 s, then 8 s, up to the longest.
  retry_delay_ = failing_organization_ ? std::min(retry_delay_ * 2, LONGEST_RETRY_DELAY) : FIRST_RETRY_DELAY;
  failing_organization_ = *organization;
  failure_text_ = outcome.error.text;
  retry_at_ = ports_.clock.monotonic_now() + retry_delay_;
  // Starts the announcements at the clip that just failed and skips older ones. With clip 7 taken
  // and 4 announced, the mark becomes 6, so 7 and those behind it get a line.
  if (taken->seq > announced_through_) announced_through_ = taken->seq - 1;
  announce_queued(*organization);
  return Step::Failed;
}

ClipStorer::Step ClipStorer::run_due() {
  while (true) {
    const Step s = step();
    if (s != Step::Stored && s != Step::Dropped && s != Step::SetAside) return s;
  }
}

// The thread may enter run() before the constructor returns, so thread_ must be declared after the
// members that run() uses.
ClipStoringWorker::ClipStoringWorker(ClipQueue& queue, StorerPorts ports)
    : queue_(queue),
      storer_(queue, ports),
      console_(ports.console),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ClipStoringWorker::~ClipStoringWorker() { stop(); }

void ClipStoringWorker::stop() {
  // A second call finds the thread already joined and does nothing, which lets the destructor
  // follow an explicit stop().
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void ClipStoringWorker::run(std::stop_token stop) {
  using Step = ClipStorer::Step;
  using SteadyClock = std::chrono::steady_clock;
  while (!stop.stop_requested()) {
    // Read before the run, so that a clip pushed while it is under way changes the count and ends
    // the wait below instead of being slept through.
    const std::uint64_t seen = queue_.pushes();
    Step s = Step::Idle;
    // An exception leaving the thread function would terminate the process. After one, s is still
    // Idle and the queue size decides the wait.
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
      // A retry due in 300 ms shortens the one-second wait to that; one due in five minutes leaves
      // it at a second.
      if (auto at = storer_.retry_at()) until = std::min(until, *at);
    } else if (queue_.size() > 0) {
      until = SteadyClock::now() + kSessionRecheck;  // clips of another organization, or nobody signed in
    }
    queue_.wait(until, stop, seen);
  }
}

}  // namespace korvanta::capture
