/*
 * Remembers which thread claimed the event loop, in an atomic because callers compare it from
 * other threads.
 */
#include "event_loop_check.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace korvanta::shell {
namespace {

std::atomic<std::thread::id> loop_thread{};

}  // namespace

void claim_event_loop_thread() { loop_thread.store(std::this_thread::get_id()); }

#ifdef KORVANTA_THREAD_CHECKS
void expect_event_loop(const char* entry) {
  const std::thread::id owner = loop_thread.load();
  // The default id stands for no claim yet: such calls pass.
  if (owner == std::thread::id{} || owner == std::this_thread::get_id()) return;
  std::fprintf(stderr, "❌ %s ran off the event-loop thread\n", entry);
  std::abort();
}
#endif

}  // namespace korvanta::shell
