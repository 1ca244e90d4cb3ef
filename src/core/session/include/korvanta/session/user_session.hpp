#pragma once
// USER_SESSION: the one signed-in user of this process, behind a read-write lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korvanta::session {

struct UserSession {
  std::string user_id;  // the identity service's uid (users.firebase_uid)
  std::string organization_id;
  std::string email;
};

void set_user_session(std::string user_id, std::string organization_id, std::string email);
void clear_user_session();
std::optional<std::string> get_user_id();
std::optional<std::string> get_user_email();
std::optional<std::string> get_organization_id();
// All three fields from one read of the session, so they always belong to one user.
std::optional<UserSession> get_user_session();

// How many times the session has been set or cleared since the process
// started: the first change is the page's answer to whether a saved sign-in
// is restored.
std::uint64_t user_session_changes();

// Called after every change of the session, outside the lock, with the
// session as it is then. One observer for the process (the saved sign-in);
// an empty function removes it.
void observe_user_session(std::function<void(const std::optional<UserSession>&)> observer);

// The lock's poisoned flag: set for good when a writer failed while holding the
// lock; from then on every operation only reports it.
bool user_session_poisoned();
void poison_user_session_for_testing();
void reset_user_session_for_testing();

}  // namespace korvanta::session
