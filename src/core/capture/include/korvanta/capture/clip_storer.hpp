#pragma once
// The storing side of capture: takes the queued clips of the signed-in
// organization in the order they were copied and writes them (the PNG first for
// an image, then the row), announcing each with "clipboard-update" once its row
// is written. A failure that may pass keeps the clip queued and is retried with
// a growing pause; a refusal is printed once and the clip dropped.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "korvanta/capture/clip_queue.hpp"
#include "korvanta/capture/ports.hpp"

namespace korvanta::capture {

inline constexpr std::chrono::milliseconds FIRST_RETRY_DELAY{500};
inline constexpr std::chrono::milliseconds LONGEST_RETRY_DELAY{30'000};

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
  ClipStorer(ClipQueue& queue, StorerPorts ports) : queue_(queue), ports_(ports) {}

  enum class Step {
    Stored,   // the oldest clip is stored
    Dropped,  // the oldest clip was refused for good and dropped
    Failed,   // the oldest clip stays queued; retry_at() says when it is tried again
    Waiting,  // a retry is not due yet
    Idle,     // nothing queued for the signed-in organization (or nobody signed in)
  };
  // One attempt on the oldest queued clip of the signed-in organization.
  Step step();
  // Steps until nothing is due; answers the last step.
  Step run_due();
  // When the clip that failed last is tried again; none while nothing failed.
  std::optional<std::chrono::steady_clock::time_point> retry_at() const { return retry_at_; }

 private:
  struct StoredImage {
    std::string organization_id;
    std::string object_key;
    std::string source_app;
    std::int64_t entry_id = 0;
    std::int64_t copied_at_micros = 0;
  };
  struct Outcome {
    std::optional<std::int64_t> id;  // set: stored
    StoreError error;
  };
  Outcome store_text(const QueuedClip& clip);
  Outcome store_image(const QueuedClip& clip);
  void after_image_stored(const QueuedClip& clip, std::int64_t id);
  void announce_queued(const std::string& organization_id);
  void emit_update(const QueuedClip& clip, bool report_failure);

  ClipQueue& queue_;
  StorerPorts ports_;
  std::optional<StoredImage> last_saved_image_;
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
