#pragma once
// Runs the real shell on the main thread with the selection watcher started
// and the popup commands registered; body runs on a second thread and its
// answer becomes the exit code.
#include <functional>

#include "korvanta/shell/shell.hpp"

namespace korvanta::selection::testing {

int run_shell_with_watcher(const std::function<int(shell::Shell&)>& body);

}  // namespace korvanta::selection::testing
