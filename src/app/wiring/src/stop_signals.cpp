#include "korvanta/app/stop_signals.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

namespace korvanta::app::stop_signals {
namespace {

std::atomic<int> g_fd{-1};
std::atomic<bool> g_requested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: atomics that never lock, write(2), errno kept.
void on_stop_signal(int) {
  const int saved = errno;
  g_requested.store(true);
  if (const int fd = g_fd.load(); fd >= 0) {
    const std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
  }
  errno = saved;
}

}  // namespace

void catch_from_now() {
  g_fd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)::sigaction(SIGTERM, &action, nullptr);
  (void)::sigaction(SIGINT, &action, nullptr);
}

int fd() { return g_fd.load(); }

bool requested() { return g_requested.load(); }

}  // namespace korvanta::app::stop_signals
