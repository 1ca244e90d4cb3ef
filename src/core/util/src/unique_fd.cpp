/*
 * Closes owned descriptors at most once and wakes a poll loop through an eventfd. Signals add up
 * in its counter, and one drain clears them all.
 */
#include "korvanta/util/unique_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvanta::util {

void UniqueFd::reset() noexcept {
  if (fd_ >= 0) (void)::close(std::exchange(fd_, -1));
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // The descriptor is given up even if close fails, so the caller must not retry.
  return ::close(std::exchange(fd_, -1));
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeFd::signal() const noexcept {
  const std::uint64_t one = 1;
  if (fd_.valid()) (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeFd::drain() const noexcept {
  std::uint64_t value = 0;
  // Non-blocking, so draining without a signal returns at once.
  if (fd_.valid()) (void)!::read(fd_.get(), &value, sizeof value);
}

}  // namespace korvanta::util
