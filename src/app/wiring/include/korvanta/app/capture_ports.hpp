#pragma once
// The capture loop's ports on the program's real modules: the clip repository,
// the object store, the host's events, the user session and the filter flag.
#include <functional>
#include <memory>
#include <stop_token>

#include "korvanta/capture/ports.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::host {
class AppHandle;
}

namespace korvanta::app {

class DbClipStore final : public capture::ClipStore {
 public:
  explicit DbClipStore(std::shared_ptr<db::DbPool> pool) : pool_(std::move(pool)) {}
  Result<std::int64_t, capture::StoreError> save(db::NewClipboardEntry entry) override;
  Result<bool, capture::StoreError> remove(std::int64_t id, const std::string& organization_id) override;
  // Holds the key's lock in a transaction of its own around body: body's row is
  // committed (on another connection) before the lock goes.
  Result<void, capture::StoreError> holding_object_key(
      const std::string& key, const std::function<Result<void, capture::StoreError>()>& body) override;
  Result<void, capture::StoreError> object_deleted(const std::string& key) override;

 private:
  std::shared_ptr<db::DbPool> pool_;
};

class R2ImageStore final : public capture::ImageStore {
 public:
  Result<void, capture::StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                           const std::string& content_type) override;
  Result<void, capture::StoreError> remove(const std::string& key) override;
  // The program's end: the exchange in progress ends at once (a failure that
  // may pass, so its clip stays queued), and so does every later one.
  void cancel() { cancel_.request_stop(); }

 private:
  std::stop_source cancel_;
};

class HostEmitter final : public capture::Emitter {
 public:
  explicit HostEmitter(host::AppHandle& app) : app_(app) {}
  Result<void> emit(std::string_view event, std::string_view payload_json) override;

 private:
  host::AppHandle& app_;
};

// Whether a failure may pass: the connection or the pool, a server shutting
// down or out of resources, a conflict between transactions.
bool db_failure_may_pass(const db::DbError& error);
// The same for an object-store failure text: no answer, a 5xx answer, or
// 408/429; any other answer is a refusal.
bool r2_failure_may_pass(const std::string& text);

// USER_SESSION's organization and SECRET_FILTER_ENABLED; the sign-in saved at
// the last end, as read at start.
class SessionCaptureSettings final : public capture::CaptureSettings {
 public:
  std::optional<std::string> organization_id() override;
  bool secret_filter_enabled() override;
  std::optional<std::string> saved_organization_id() override;
  std::uint64_t session_changes() override;
};

}  // namespace korvanta::app
