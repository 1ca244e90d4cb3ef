#include "korvanta/platform/selection_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "korvanta/host/process_flags.hpp"
#include "korvanta/platform/atspi_reader.hpp"
#include "korvanta/platform/x11_mouse_hook.hpp"
#include "korvanta/platform/x11_primary_reader.hpp"
#include "korvanta/selection/channel.hpp"
#include "korvanta/selection/classifier.hpp"
#include "korvanta/selection/popup.hpp"
#include "korvanta/selection/threads.hpp"
#include "korvanta/selection/timer.hpp"
#include "korvanta/selection/worker.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::platform {
namespace {

constexpr std::chrono::milliseconds kAccessibilityCallTimeout{250};

}  // namespace

struct SelectionWatcher::Impl {
  explicit Impl(host::AppHandle& a) : app(a), popup(a, timer) {}

  host::AppHandle& app;
  selection::SelectionChannel channel;  // the sending side is SELECTION_EVENTS
  selection::ThreadTimer timer;
  selection::PopupController popup;
  util::WakeFd stopping;  // readable once stop() was asked
  std::thread worker, hook;

  void worker_main() {
    std::unique_ptr<AtspiReader> accessible;
    if (auto connected = AtspiReader::connect(kAccessibilityCallTimeout); connected) {
      accessible = std::move(connected).value();
    } else {
      console::err("⚠️ Selection popup: no accessibility bus (" + connected.error() +
                   "); reading the PRIMARY selection only");
    }
    X11PrimaryReader primary;
    const selection::WorkerPorts ports{accessible.get(), primary, popup, [this] { return app.screen_snapshot(); }};
    selection::run_selection_worker(ports, channel, stopping.fd());
  }

  void hook_main(std::uint32_t double_click_ms) {
    selection::HookClassifier classifier(double_click_ms);
    auto installed = X11MouseHook::install("", [&](const selection::ButtonInput& input) {
      const bool enabled = host::SELECTION_POPUP_ENABLED.load(std::memory_order_relaxed);
      if (auto event = classifier.classify(input, enabled)) (void)channel.try_send(*event);
    });
    if (!installed) {
      console::err("⚠️ Selection popup: could not install mouse hook: " + installed.error());
      return;
    }
    console::out("🖱️  Selection watcher active");
    (*installed)->run(stopping.fd());
  }

  void stop() {
    stopping.signal();
    if (worker.joinable()) worker.join();
    if (hook.joinable()) hook.join();
    timer.stop();
  }
};

SelectionWatcher::SelectionWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SelectionWatcher::~SelectionWatcher() { stop(); }

void SelectionWatcher::stop() { impl_->stop(); }

Result<std::unique_ptr<SelectionWatcher>> SelectionWatcher::start(host::AppHandle& app) {
  const auto double_click_ms = static_cast<std::uint32_t>(std::max(0, app.double_click_time_ms()));
  auto impl = std::make_unique<Impl>(app);
  Impl* self = impl.get();
  // Owned from here: a failure below stops whatever already runs.
  std::unique_ptr<SelectionWatcher> watcher(new SelectionWatcher(std::move(impl)));
  self->popup.schedule_precreation();
  auto worker = selection::spawn_named("sel-worker", [self] { self->worker_main(); });
  if (!worker) return worker.failure();
  self->worker = std::move(*worker);
  auto hook = selection::spawn_named("sel-hook", [self, double_click_ms] { self->hook_main(double_click_ms); });
  if (!hook) return hook.failure();
  self->hook = std::move(*hook);
  return watcher;
}

}  // namespace korvanta::platform
