#pragma once
// Runs the real shell on the main thread with the selection watcher started,
// the popup commands registered and "main" handled as the program does
// (unmapped at start, shown and hidden by Super+Alt+V); body runs on a second
// thread and its answer becomes the exit code.
#include <functional>

#include "korvanta/shell/shell.hpp"

namespace korvanta::selection::testing {

int run_shell_with_watcher(const std::function<int(shell::Shell&)>& body);

}  // namespace korvanta::selection::testing
