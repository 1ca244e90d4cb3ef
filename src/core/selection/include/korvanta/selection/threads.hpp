#pragma once
// Named threads of the selection popup, each joined by its owner.
#include <functional>
#include <string>
#include <thread>

#include "korvanta/util/result.hpp"

namespace korvanta::selection {

// Starts a thread named `name` (at most 15 characters, the kernel's limit, e.g.
// "sel-worker"); what the body throws is reported on standard error. The error
// when no thread can be started: "failed to spawn thread: {}".
Result<std::thread> spawn_named(const std::string& name, std::function<void()> body);

}  // namespace korvanta::selection
