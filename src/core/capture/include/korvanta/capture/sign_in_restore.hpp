#pragma once
// The first seconds after a start: the program was signed in when it last
// ended, and the page restores that sign-in once it has loaded. A clip copied
// before the page has answered is held (queued for the saved organization)
// instead of dropped: the storer stores it once that organization is signed in
// again; it is dropped only when the restore ends signed out, another
// organization signs in, or the page has not answered within the wait.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::capture {

inline constexpr std::chrono::seconds SIGN_IN_RESTORE_WAIT{60};

// A clip held for the saved organization: its place in the queue and its kind.
struct HeldClip {
  std::uint64_t seq = 0;
  bool image = false;

  bool operator==(const HeldClip&) const = default;
};

class SignInRestore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // saved: the organization signed in at the last end (none: nothing is held);
  // the wait for the page's answer runs from `started`.
  SignInRestore(std::optional<std::string> saved, TimePoint started,
                std::chrono::steady_clock::duration wait = SIGN_IN_RESTORE_WAIT);

  // With nobody signed in: the organization to hold a clip copied now for, or
  // none when it is to be dropped. session_changes: sign-ins and sign-outs
  // since the start (the page's answer is the first of them).
  std::optional<std::string> holding_for(std::uint64_t session_changes, TimePoint now);
  // The clip queued for holding_for's organization.
  void hold(HeldClip clip);

  // Once the restore has ended (the page answered, or the wait is over): the
  // held clips to drop, which are all of them unless the saved organization is
  // signed in (the storer then stores them). Empty while it has not ended.
  std::vector<HeldClip> settle(const std::optional<std::string>& signed_in, std::uint64_t session_changes,
                               TimePoint now);

  // Clips are held: settle is due at each look until the restore has ended.
  bool holding() const { return !held_.empty(); }

 private:
  bool waiting(std::uint64_t session_changes, TimePoint now);

  std::optional<std::string> saved_;
  TimePoint deadline_;
  bool ended_ = false;
  std::vector<HeldClip> held_;
};

}  // namespace korvanta::capture
