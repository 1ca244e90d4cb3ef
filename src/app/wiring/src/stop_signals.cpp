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
std::atomic<bool> g_ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: atomics that never lock, write(2), _exit(2), errno kept.
void on_stop_signal(int) {
  const int saved = errno;
  // Asked again while the end runs: the user will not wait for it. Clips not
  // yet stored are in the queue folder, deletions not yet made are recorded.
  if (g_requested.exchange(true) || g_ending.load()) ::_exit(0);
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

void end_begins() { g_ending.store(true); }

}  // namespace korvanta::app::stop_signals
