#pragma once
// The storing side of capture: takes the queued clips of the signed-in
// organization in the order they were copied and writes them (the PNG first for
// an image, then the row), announcing each with "clipboard-update" once its row
// is written. While the database or the store is out of reach the clips wait in
// copy order and the oldest is retried with a growing pause. A failure that may
// pass is asked about first: while the database (and, for an image, the store)
// answers another request, it is that clip's own: the clips behind it go ahead,
// and it is retried with pauses of its own for SetAsideRetries::give_up_after
// from its first failure (counted across restarts), then dropped with one line.
// A refusal is printed once and the clip dropped.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "korvanta/capture/clip_queue.hpp"
#include "korvanta/capture/first_failures.hpp"
#include "korvanta/capture/ports.hpp"

namespace korvanta::capture {

// The pause before the oldest clip is tried again while the services are out of reach.
inline constexpr std::chrono::milliseconds FIRST_RETRY_DELAY{500};
inline constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY{30'000};

// How a clip set aside by a failure of its own is tried again: pauses that
// double from `first` up to `longest`, the last attempt at `give_up_after` from
// its first failure.
struct SetAsideRetries {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{std::chrono::minutes(4)};
  std::chrono::seconds give_up_after{std::chrono::hours(1)};

  // The pause after the given number of failed attempts (1: the first).
  std::chrono::milliseconds pause_after(int attempts) const;
};

struct StorerPorts {
  ClipStore& clips;
  ImageStore& images;
  Emitter& emitter;
  CaptureSettings& settings;
  Console& console;
  Clock& clock;
};

class ClipStorer {
 public:
  ClipStorer(ClipQueue& queue, StorerPorts ports, SetAsideRetries retries = {})
      : queue_(queue), ports_(ports), retries_(retries), first_failures_(first_failures_file(queue.folder())) {}

  enum class Step {
    Stored,    // the clip is stored
    Dropped,   // the clip was refused for good, or failed on its own for too long, and dropped
    SetAside,  // the clip failed on its own; the clips behind it go ahead meanwhile
    Failed,    // the database or the store is out of reach: the clips wait; retry_at() says until when
    Waiting,   // a retry is not due yet
    Idle,      // nothing queued for the signed-in organization (or nobody signed in)
  };
  // One attempt on the oldest queued clip of the signed-in organization that is
  // not waiting for a retry of its own.
  Step step();
  // Steps until nothing is due; answers the last step.
  Step run_due();
  // When a clip that failed is tried again next; none while nothing failed.
  std::optional<std::chrono::steady_clock::time_point> retry_at() const;

 private:
  struct StoredImage {
    std::string organization_id;
    std::string object_key;
    std::string source_app;
    SavedClip row;  // row.inserted: capture inserted it, not refreshed a row copied before
    std::int64_t copied_at_micros = 0;
  };
  struct Outcome {
    std::optional<SavedClip> saved;  // set: stored
    StoreError error;
  };
  // A clip that failed on its own, waiting for its next attempt.
  struct SetAsideClip {
    std::string organization_id;
    std::chrono::steady_clock::time_point retry_at;
  };
  Outcome store_text(const QueuedClip& clip);
  Outcome store_image(const QueuedClip& clip);
  void after_image_stored(const QueuedClip& clip, const SavedClip& saved);
  void announce_queued(const std::string& organization_id);
  void emit_update(const QueuedClip& clip, bool report_failure);
  void print_failure(const QueuedClip& clip, const std::string& text);
  Step failed_on_its_own(const ClipQueue::Taken& taken, const StoreError& error);
  void forget_set_aside_gone(const std::string& organization_id);

  ClipQueue& queue_;
  StorerPorts ports_;
  SetAsideRetries retries_;
  FirstFailures first_failures_;
  std::optional<StoredImage> last_saved_image_;
  std::map<std::uint64_t, SetAsideClip> set_aside_;  // by sequence number
  // The failure that holds the queue: its organization, text and pause.
  std::optional<std::string> failing_organization_;
  std::string failure_text_;
  std::chrono::milliseconds retry_delay_{0};
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::uint64_t announced_through_ = 0;  // clips up to this one have had their queued line
};

// A ClipStorer on a thread of its own, woken by each new clip.
class ClipStoringWorker {
 public:
  ClipStoringWorker(ClipQueue& queue, StorerPorts ports);
  ~ClipStoringWorker();
  ClipStoringWorker(const ClipStoringWorker&) = delete;
  ClipStoringWorker& operator=(const ClipStoringWorker&) = delete;
  // Lets the attempt in progress end (each is bounded by the store's time-outs),
  // then ends the thread and joins it. Clips not yet stored stay on disk for the
  // next start. Safe to call more than once.
  void stop();

 private:
  void run(std::stop_token stop);
  ClipQueue& queue_;
  ClipStorer storer_;
  Console& console_;
  std::jthread thread_;
};

}  // namespace korvanta::capture
