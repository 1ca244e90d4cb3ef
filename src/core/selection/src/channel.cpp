/*
 * A fixed ring under one mutex; the wake descriptor is signalled and drained under the same lock,
 * so it stays in step with the count.
 */
#include "korvanta/selection/channel.hpp"

namespace korvanta::selection {

bool SelectionChannel::try_send(const SelectionEvent& event) noexcept {
  const std::lock_guard lock(mutex_);
  if (count_ == ring_.size()) return false;
  // With head_ 3 and count_ 2 the slot is (3 + 2) % 4 = 1.
  ring_[(head_ + count_) % ring_.size()] = event;
  ++count_;
  ready_.signal();
  return true;
}

std::optional<SelectionEvent> SelectionChannel::try_receive() noexcept {
  const std::lock_guard lock(mutex_);
  if (count_ == 0) return std::nullopt;
  const SelectionEvent event = ring_[head_];
  head_ = (head_ + 1) % ring_.size();
  --count_;
  // Draining while events remain would hide them from a receiver that polls.
  if (count_ == 0) ready_.drain();
  return event;
}

std::size_t SelectionChannel::size() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace korvanta::selection
