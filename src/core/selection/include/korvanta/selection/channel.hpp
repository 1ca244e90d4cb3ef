#pragma once
// The bounded hand-over from the hook thread to the worker: at most 4 events
// wait; sending never blocks and drops the newest event when full. The
// receiving side can be polled through a descriptor next to other sources.
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>

#include "korvanta/selection/event.hpp"
#include "korvanta/util/unique_fd.hpp"

namespace korvanta::selection {

class SelectionChannel {
 public:
  SelectionChannel() = default;
  SelectionChannel(const SelectionChannel&) = delete;
  SelectionChannel& operator=(const SelectionChannel&) = delete;

  // False when the event was dropped (channel full).
  bool try_send(const SelectionEvent& event) noexcept;
  // The oldest waiting event, if any; never blocks.
  std::optional<SelectionEvent> try_receive() noexcept;
  // Readable while at least one event waits (-1 if no descriptor could be made:
  // then receivers fall back to polling with a short time-out).
  int ready_fd() const { return ready_.fd(); }
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::array<SelectionEvent, SELECTION_EVENT_CAPACITY> ring_{};
  std::size_t head_ = 0, count_ = 0;
  util::WakeFd ready_;
};

}  // namespace korvanta::selection
