#include "korvanta/platform/clipboard_capture_task.hpp"

#include "korvanta/capture/adapters/real_ports.hpp"
#include "korvanta/capture/monitor.hpp"
#include "korvanta/platform/x11_clipboard.hpp"
#include "korvanta/platform/x11_foreground_window.hpp"

namespace korvanta::platform {
namespace {

class LinuxCaptureTask final : public ClipboardCaptureTask {
 public:
  LinuxCaptureTask(host::AppHandle& app, std::shared_ptr<db::DbPool> pool, const std::string& display)
      : clipboard_(X11ClipboardOptions{display}),
        foreground_(display),
        clips_(std::move(pool)),
        emitter_(app),
        monitor_(capture::CapturePorts{clipboard_, foreground_, capture::system_clock(), clips_, images_, emitter_,
                                       settings_, capture::standard_console()}) {}

  void stop() override { monitor_.stop(); }

 private:
  X11Clipboard clipboard_;
  X11ForegroundWindow foreground_;
  capture::DbClipStore clips_;
  capture::R2ImageStore images_;
  capture::HostEmitter emitter_;
  capture::SessionCaptureSettings settings_;
  capture::ClipboardMonitor monitor_;  // last: stops before the ports go away
};

}  // namespace

std::unique_ptr<ClipboardCaptureTask> clipboard_monitor_task(host::AppHandle& app, std::shared_ptr<db::DbPool> pool,
                                                             std::string display) {
  return std::make_unique<LinuxCaptureTask>(app, std::move(pool), display);
}

}  // namespace korvanta::platform
