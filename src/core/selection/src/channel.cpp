#include "korvanta/selection/channel.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvanta::selection {

SelectionChannel::SelectionChannel() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SelectionChannel::~SelectionChannel() {
  if (fd_ >= 0) ::close(fd_);
}

bool SelectionChannel::try_send(const SelectionEvent& event) noexcept {
  const std::lock_guard lock(mutex_);
  if (count_ == ring_.size()) return false;
  ring_[(head_ + count_) % ring_.size()] = event;
  ++count_;
  if (fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  return true;
}

std::optional<SelectionEvent> SelectionChannel::try_receive() noexcept {
  const std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const SelectionEvent event = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  if (count_ == 0 && fd_ >= 0) {
    std::uint64_t drained = 0;
    (void)!::read(fd_, &drained, sizeof drained);
  }
  return event;
}

std::size_t SelectionChannel::size() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace korvanta::selection
