#pragma once
// Running one piece of work on a thread with a large stack and waiting for it.
#include <cstddef>
#include <functional>
#include <string>

#include "korvanta/util/result.hpp"

namespace korvanta::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8u * 1024u * 1024u;

enum class BigStackFailure {
  thread_not_created,  // the thread could not be started
  work_threw,          // the work ended by an exception
};

struct BigStackError {
  BigStackFailure kind;
  std::string detail;
};

// Starts a thread with the given stack size, runs work on it and joins it.
Result<void, BigStackError> run_on_big_stack(const std::function<void()>& work,
                                             std::size_t stack_bytes = CONTEXT_THREAD_STACK_BYTES);

}  // namespace korvanta::app
