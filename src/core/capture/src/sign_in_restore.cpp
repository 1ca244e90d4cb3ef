/*
 * Holds clips back while a saved sign-in may still come back. holding_for returns the saved value
 * during the wait, hold collects clips, and settle hands them out once the wait has ended.
 */
#include "korvanta/capture/sign_in_restore.hpp"

#include <utility>

namespace korvanta::capture {

SignInRestore::SignInRestore(std::optional<std::string> saved, TimePoint started,
                             std::chrono::steady_clock::duration wait)
    : saved_(std::move(saved)), deadline_(started + wait), ended_(!saved_) {}

// Ends for good at the first sign-in or sign-out, or when the wait is over.
bool SignInRestore::waiting(std::uint64_t session_changes, TimePoint now) {
  // Once set, ended_ stays set, so later arguments cannot reopen the wait.
  if (!ended_ && (session_changes > 0 || now >= deadline_)) ended_ = true;
  return !ended_;
}

std::optional<std::string> SignInRestore::holding_for(std::uint64_t session_changes, TimePoint now) {
  if (!waiting(session_changes, now)) return std::nullopt;
  return saved_;
}

void SignInRestore::hold(HeldClip clip) { held_.push_back(clip); }

std::vector<HeldClip> SignInRestore::settle(const std::optional<std::string>& signed_in, std::uint64_t session_changes,
                                            TimePoint now) {
  if (held_.empty() || waiting(session_changes, now)) return {};
  // Empties held_ before the comparison, so a second settle cannot return the same clips.
  std::vector<HeldClip> ended = std::exchange(held_, {});
  if (signed_in && signed_in == saved_) return {};  // restored: the storer takes them
  return ended;
}

}  // namespace korvanta::capture
