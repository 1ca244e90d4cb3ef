#include "korvanta/platform/selection_watcher.hpp"

#include <atomic>
#include <chrono>
#include <memory>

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

namespace korvanta::platform {
namespace {

constexpr std::chrono::milliseconds kAccessibilityCallTimeout{250};

// Process-wide parts of the watcher; they live until the process ends.
struct Watcher {
  selection::SelectionChannel channel;  // the sending side is SELECTION_EVENTS
  selection::ThreadTimer timer;
  selection::PopupController popup;
  explicit Watcher(host::AppHandle& app) : popup(app, timer) {}
};

void worker_main(host::AppHandle& app, Watcher& watcher) {
  std::unique_ptr<AtspiReader> accessible;
  if (auto connected = AtspiReader::connect(kAccessibilityCallTimeout); connected) {
    accessible = std::move(connected).value();
  } else {
    console::err("⚠️ Selection popup: no accessibility bus (" + connected.error() +
                 "); reading the PRIMARY selection only");
  }
  X11PrimaryReader primary;
  const selection::WorkerPorts ports{accessible.get(), primary, watcher.popup,
                                     [&app] { return app.screen_snapshot(); }};
  selection::run_selection_worker(ports, watcher.channel);
}

void hook_main(Watcher& watcher, std::uint32_t double_click_ms) {
  selection::HookClassifier classifier(double_click_ms);
  auto hook = X11MouseHook::install("", [&](const selection::ButtonInput& input) {
    const bool enabled = host::SELECTION_POPUP_ENABLED.load(std::memory_order_relaxed);
    if (auto event = classifier.classify(input, enabled)) (void)watcher.channel.try_send(*event);
  });
  if (!hook) {
    console::err("⚠️ Selection popup: could not install mouse hook: " + hook.error());
    return;
  }
  console::out("🖱️  Selection watcher active");
  (*hook)->run();
}

}  // namespace

void start_selection_watcher(host::AppHandle& app) {
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  const auto double_click_ms = static_cast<std::uint32_t>(std::max(0, app.double_click_time_ms()));
  auto* watcher = new Watcher(app);  // never freed: its threads run until the process ends
  watcher->popup.schedule_precreation();
  selection::spawn_detached("sel-worker", [&app, watcher] { worker_main(app, *watcher); });
  selection::spawn_detached("sel-hook", [watcher, double_click_ms] { hook_main(*watcher, double_click_ms); });
}

}  // namespace korvanta::platform
