#include "korvanta/app/clipboard_capture_task.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "korvanta/app/capture_ports.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"

namespace korvanta::app {
namespace {

// How long stop() lets a write in progress run before it cuts the database's
// and the object store's waits.
constexpr auto kWriteGrace = std::chrono::milliseconds(500);

class LinuxCaptureTask final : public ClipboardCaptureTask {
 public:
  LinuxCaptureTask(host::AppHandle& app, std::shared_ptr<db::DbPool> pool, const std::string& display,
                   std::unique_ptr<capture::ClipQueue> queue, std::shared_ptr<clips::ObjectSweeper> sweeper)
      : pool_(pool),
        clipboard_(platform::X11ClipboardOptions{display}),
        foreground_(display),
        clips_(std::move(pool)),
        images_(std::move(sweeper)),
        emitter_(app),
        queue_(std::move(queue)),
        monitor_(capture::CapturePorts{clipboard_, foreground_, capture::system_clock(), clips_, images_, emitter_,
                                       settings_, capture::standard_console(), *queue_}) {}

  void stop() override {
    // A write still running after a short grace waits on a database or an
    // object store gone silent (a connect or an upload that hangs): this is the
    // program's end, so the pool is closed and the upload cancelled, which ends
    // that wait at once; the clip stays in the queue for the next start.
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    std::thread cutter([&] {
      std::unique_lock lock(mutex);
      if (!stopped.wait_for(lock, kWriteGrace, [&] { return done; })) {
        images_.cancel();
        pool_->close();
      }
    });
    monitor_.stop();
    {
      const std::lock_guard lock(mutex);
      done = true;
    }
    stopped.notify_all();
    cutter.join();
  }

 private:
  std::shared_ptr<db::DbPool> pool_;
  platform::X11Clipboard clipboard_;
  platform::X11ForegroundWindow foreground_;
  DbClipStore clips_;
  R2ImageStore images_;
  HostEmitter emitter_;
  SessionCaptureSettings settings_;
  std::unique_ptr<capture::ClipQueue> queue_;
  capture::ClipboardMonitor monitor_;  // last: stops before the ports go away
};

class NoCaptureTask final : public ClipboardCaptureTask {
 public:
  void stop() override {}
};

}  // namespace

// The queue in the state folder; when that cannot be had, the fallback folder
// (the same one every run, so what is queued there is stored at a later start).
std::unique_ptr<capture::ClipQueue> open_clip_queue(const std::optional<std::filesystem::path>& wanted) {
  capture::Console& console = capture::standard_console();
  const auto folder = wanted ? wanted : capture::default_clip_queue_folder();
  if (folder) {
    auto opened = capture::ClipQueue::open(*folder, console);
    if (opened) return std::move(*opened);
    console.err("⚠️ Clipboard queue folder unusable (" + opened.error() + "): queued clips are kept in a fallback folder");
  }
  for (const auto& fallback : capture::fallback_clip_queue_folders()) {
    if (auto opened = capture::ClipQueue::open(fallback, console)) return std::move(*opened);
  }
  return nullptr;
}

std::unique_ptr<ClipboardCaptureTask> clipboard_monitor_task(host::AppHandle& app, std::shared_ptr<db::DbPool> pool,
                                                             std::string display,
                                                             std::optional<std::filesystem::path> queue_folder,
                                                             std::shared_ptr<clips::ObjectSweeper> sweeper) {
  auto queue = open_clip_queue(queue_folder);
  if (!queue) {
    capture::standard_console().err("❌ Clipboard monitoring not started: no folder for the clip queue");
    return std::make_unique<NoCaptureTask>();
  }
  return std::make_unique<LinuxCaptureTask>(app, std::move(pool), display, std::move(queue), std::move(sweeper));
}

void CaptureOwner::start(host::AppHandle& app, std::shared_ptr<db::DbPool> pool,
                         std::shared_ptr<clips::ObjectSweeper> sweeper) {
  const std::lock_guard lock(mutex_);
  if (task_ || stopped_) return;
  task_ = clipboard_monitor_task(app, std::move(pool), {}, std::nullopt, std::move(sweeper));
}

void CaptureOwner::stop() {
  std::unique_ptr<ClipboardCaptureTask> ending;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    ending = std::move(task_);
  }
  if (ending) ending->stop();
}

}  // namespace korvanta::app
