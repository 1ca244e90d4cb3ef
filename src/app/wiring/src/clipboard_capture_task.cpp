#include "korvanta/app/clipboard_capture_task.hpp"

#include "korvanta/app/capture_ports.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"

namespace korvanta::app {
namespace {

class LinuxCaptureTask final : public ClipboardCaptureTask {
 public:
  LinuxCaptureTask(host::AppHandle& app, std::shared_ptr<db::DbPool> pool, const std::string& display)
      : clipboard_(platform::X11ClipboardOptions{display}),
        foreground_(display),
        clips_(std::move(pool)),
        emitter_(app),
        monitor_(capture::CapturePorts{clipboard_, foreground_, capture::system_clock(), clips_, images_, emitter_,
                                       settings_, capture::standard_console()}) {}

  void stop() override { monitor_.stop(); }

 private:
  platform::X11Clipboard clipboard_;
  platform::X11ForegroundWindow foreground_;
  DbClipStore clips_;
  R2ImageStore images_;
  HostEmitter emitter_;
  SessionCaptureSettings settings_;
  capture::ClipboardMonitor monitor_;  // last: stops before the ports go away
};

}  // namespace

std::unique_ptr<ClipboardCaptureTask> clipboard_monitor_task(host::AppHandle& app, std::shared_ptr<db::DbPool> pool,
                                                             std::string display) {
  return std::make_unique<LinuxCaptureTask>(app, std::move(pool), display);
}

void CaptureOwner::start(host::AppHandle& app, std::shared_ptr<db::DbPool> pool) {
  const std::lock_guard lock(mutex_);
  if (task_ || stopped_) return;
  task_ = clipboard_monitor_task(app, std::move(pool));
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
