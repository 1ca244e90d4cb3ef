#pragma once
// Runs test cases beside a real shell: the shell owns the main thread and its
// event loop (in a throwaway home), the cases run on a second thread and their
// answer becomes the exit code.
#include <filesystem>
#include <functional>
#include <memory>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/shell/shell.hpp"

namespace korvanta::testing {

struct ShellBeside {
  // The windows and settings to run with; empty means the program's own.
  std::shared_ptr<const shell::AppContext> context;
  // Registers the commands the cases call, before the loop starts.
  std::function<void(shell::Shell&, commands::Dispatcher&, const std::filesystem::path& home)> register_commands;
  // Runs on the event loop once it is up, before the cases start (may be empty).
  std::function<void(host::AppHandle&)> on_start;
  // The cases; their answer is the exit code.
  std::function<int(shell::Shell&)> cases;
};

// Async command bodies run on a thread each, as on the program's pool; the
// thread keeps the finished task a little longer, so anything of the call the
// pool side still held would be freed there last (and trip the thread checks).
int run_beside_shell(const ShellBeside& run);

}  // namespace korvanta::testing
