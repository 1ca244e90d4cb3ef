/*
 * Connects the update tasks to a clock, a timer on an io_context and the check to run. The Runtime
 * overloads pass their io_context to the timer overloads, which build the ports through
 * program_ports and hand them to the update module.
 */
#include "korvanta/app/update_tasks.hpp"


#include "korvanta/update/built_in.hpp"
#include "korvanta/update/silent_update.hpp"
#include "korvanta/util/run_after.hpp"

namespace korvanta::app {

const update::UpdaterSettings& program_update_settings() {
  // Built once on first use and kept until the process ends, which is why program_ports can
  // capture a reference to it.
  static const update::UpdaterSettings settings = update::built_in_updater_settings();
  return settings;
}

update::UpdateTaskPorts update_task_ports(asio::io_context& io, std::function<Result<void>()> check) {
  update::UpdateTaskPorts ports;
  ports.now = [] { return std::chrono::steady_clock::now(); };
  // The io_context is captured by reference, so it must outlive every copy of these ports.
  ports.run_at = [&io](update::UpdateTaskPorts::TimePoint at, std::function<void()> fn) {
    util::run_at(io, at, std::move(fn));
  };
  ports.check = std::move(check);
  return ports;
}

namespace {

update::UpdateTaskPorts program_ports(asio::io_context& timers) {
  const update::UpdaterSettings& settings = program_update_settings();
  return update_task_ports(timers, [&settings] { return update::silent_update(settings); });
}

}  // namespace

void startup_update_task(asio::io_context& timers) { update::startup_update_task(program_ports(timers)); }

void periodic_update_task(asio::io_context& timers) { update::periodic_update_task(program_ports(timers)); }

void startup_update_task(Runtime& runtime) { startup_update_task(runtime.io()); }

void periodic_update_task(Runtime& runtime) { periodic_update_task(runtime.io()); }

}  // namespace korvanta::app
