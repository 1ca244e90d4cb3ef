#pragma once
// The program's silent update tasks on the runtime's timers. The setup routine
// calls both once, at its end:
//   app::startup_update_task(runtime);   // one check 60 s after start
//   app::periodic_update_task(runtime);  // then one every 86,400 s after start
// Both return at once. Feed and key are the build's own (CMake cache variables
// KORVANTA_UPDATE_ENDPOINT / KORVANTA_UPDATE_PUBKEY); without them every
// attempt prints its failure line and fetches nothing.
#include <asio/io_context.hpp>
#include <functional>

#include "korvanta/app/runtime.hpp"
#include "korvanta/update/tasks.hpp"
#include "korvanta/update/updater.hpp"

namespace korvanta::app {

void startup_update_task(Runtime& runtime);
void periodic_update_task(Runtime& runtime);
// The same on any timer context (the setup routine has the runtime's).
void startup_update_task(asio::io_context& timers);
void periodic_update_task(asio::io_context& timers);

// The built-in feed, key and version, and the program's own file as it was at
// the first call (read once, before any update can replace it).
const update::UpdaterSettings& program_update_settings();

// Steady clock and asio timers on `io` (which must outlive every timer).
update::UpdateTaskPorts update_task_ports(asio::io_context& io, std::function<Result<void>()> check);

}  // namespace korvanta::app
