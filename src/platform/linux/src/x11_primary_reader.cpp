/*
 * Returns the PRIMARY selection's text only if the selection changed owner at or after a given X
 * server time. read_fresh waits up to claim_wait for such a change, then skips a selection this
 * process owns and reads the text. Nothing is returned on a timeout, a lost connection or a failed
 * read.
 */
#include "korvanta/platform/x11_primary_reader.hpp"

#include <poll.h>
#include <unistd.h>

namespace korvanta::platform {
namespace {

X11ClipboardOptions primary_options(const X11PrimaryReaderOptions& o) {
  X11ClipboardOptions out;
  out.display = o.display;
  out.selection = "PRIMARY";
  out.step_timeout = std::chrono::milliseconds(500);
  out.transfer_timeout = std::chrono::milliseconds(3000);
  out.max_transfer_bytes = selection::MAX_SELECTION_TEXT_BYTES;
  return out;
}

}  // namespace

X11PrimaryReader::X11PrimaryReader(X11PrimaryReaderOptions options)
    : options_(std::move(options)), reader_(primary_options(options_)) {
  // Connect now, so owner changes are recorded from the start.
  (void)reader_.event_fd();
}

bool X11PrimaryReader::fresh(std::uint32_t press_time) const {
  const auto changed = reader_.last_owner_change_time();
  return changed && server_time_at_or_after(*changed, press_time);
}

std::optional<std::string> X11PrimaryReader::read_fresh(std::uint32_t press_time) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options_.claim_wait;
  // The owner change may already be queued, in which case no wait is needed.
  reader_.take_events();
  while (!fresh(press_time)) {
    // Worked out anew each round, so unrelated events cannot stretch the wait: with 100 ms
    // allowed, an event after 30 ms leaves 70.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int fd = reader_.event_fd();
    if (left <= 0 || fd < 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left));
    reader_.take_events();
  }
  const auto owner = reader_.owner_pid();
  // An owner whose process is unknown is still read.
  if (owner && *owner == ::getpid()) return std::nullopt;
  auto text = reader_.read_text();
  if (!text) return std::nullopt;
  return std::move(text).value();
}

}  // namespace korvanta::platform
