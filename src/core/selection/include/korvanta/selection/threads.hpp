#pragma once
// Detached, named threads of the selection popup. A thread that cannot be
// started is fatal: "failed to spawn thread" on standard error, exit code 101.
#include <functional>
#include <string>

namespace korvanta::selection {

// name: at most 15 characters (the kernel's limit), e.g. "sel-worker".
void spawn_detached(const std::string& name, std::function<void()> body);

}  // namespace korvanta::selection
