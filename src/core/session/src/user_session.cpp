#include "korvanta/session/user_session.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "korvanta/util/console.hpp"

namespace korvanta::session {
namespace {

struct SessionStore {
  std::shared_mutex lock;
  std::atomic<bool> poisoned{false};
  std::optional<UserSession> value;
  std::atomic<std::uint64_t> changes{0};
  // Observers run one at a time, in the order of the changes they report.
  std::mutex observer_lock;
  std::function<void(const std::optional<UserSession>&)> observer;
};

// Created on first use; function-local statics are thread-safe to initialise.
SessionStore& store() {
  static SessionStore s;
  return s;
}

// Runs a writer; a failure while holding the write lock poisons it for good.
template <class F>
void write_session(const char* poisoned_message, F&& change) {
  auto& s = store();
  std::unique_lock guard(s.lock);
  if (s.poisoned) {
    console::out(poisoned_message);
    return;
  }
  try {
    change(s.value);
    s.changes.fetch_add(1);
  } catch (...) {
    s.poisoned = true;
    console::out(poisoned_message);
  }
}

// Tells the observer the session as it is now; the latest change is told last.
void tell_observer() {
  auto& s = store();
  const std::lock_guard observing(s.observer_lock);
  if (!s.observer) return;
  std::optional<UserSession> now;
  {
    std::shared_lock guard(s.lock);
    if (s.poisoned) return;
    now = s.value;
  }
  try {
    s.observer(now);
  } catch (...) {
    // the observer reports its own failures; the session stays as it is
  }
}

template <class F>
auto read_session(const char* poisoned_message, F&& read) -> decltype(read(std::declval<const UserSession&>())) {
  auto& s = store();
  std::shared_lock guard(s.lock);
  if (s.poisoned) {
    console::out(poisoned_message);
    return std::nullopt;
  }
  if (!s.value) return std::nullopt;
  try {
    return read(*s.value);
  } catch (...) {
    return std::nullopt;  // copying failed (out of memory): answer as if signed out
  }
}

}  // namespace

void set_user_session(std::string user_id, std::string organization_id, std::string email) {
  std::string line;
  write_session("❌ Failed to set user session - write lock poisoned", [&](std::optional<UserSession>& v) {
    line = "👤 User session set - User: " + user_id + ", Organization: " + organization_id;
    v = UserSession{std::move(user_id), std::move(organization_id), std::move(email)};
    console::out(line);
  });
  tell_observer();
}

void clear_user_session() {
  write_session("❌ Failed to clear user session - write lock poisoned", [](std::optional<UserSession>& v) {
    v.reset();
    console::out("👤 User session cleared");
  });
  tell_observer();
}

std::optional<std::string> get_user_id() {
  return read_session("❌ Failed to get user ID - read lock poisoned",
                      [](const UserSession& s) { return std::optional<std::string>(s.user_id); });
}

std::optional<std::string> get_user_email() {
  return read_session("❌ Failed to get user email - read lock poisoned",
                      [](const UserSession& s) { return std::optional<std::string>(s.email); });
}

std::optional<std::string> get_organization_id() {
  return read_session("❌ Failed to get organization ID - read lock poisoned",
                      [](const UserSession& s) { return std::optional<std::string>(s.organization_id); });
}

std::optional<UserSession> get_user_session() {
  return read_session("❌ Failed to get user session - read lock poisoned",
                      [](const UserSession& s) { return std::optional<UserSession>(s); });
}

std::uint64_t user_session_changes() { return store().changes.load(); }

void observe_user_session(std::function<void(const std::optional<UserSession>&)> observer) {
  auto& s = store();
  const std::lock_guard observing(s.observer_lock);
  s.observer = std::move(observer);
}

bool user_session_poisoned() { return store().poisoned; }

void poison_user_session_for_testing() { store().poisoned = true; }

void reset_user_session_for_testing() {
  auto& s = store();
  std::unique_lock guard(s.lock);
  s.poisoned = false;
  s.value.reset();
  s.changes = 0;
}

}  // namespace korvanta::session
