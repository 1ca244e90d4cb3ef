#pragma once
// copy_selection_text and dismiss_selection_popup, sync bodies on the event loop.
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/host/app_handle.hpp"

namespace korvanta::selection {

// app outlives the dispatcher.
void register_selection_commands(commands::Dispatcher& dispatcher, host::AppHandle& app);

}  // namespace korvanta::selection
