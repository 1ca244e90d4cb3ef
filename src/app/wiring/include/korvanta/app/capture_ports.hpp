#pragma once
// The capture loop's ports on the program's real modules: the clip repository,
// the object store, the host's events, the user session and the filter flag.
#include <functional>
#include <memory>
#include <stop_token>

#include "korvanta/capture/ports.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::host {
class AppHandle;
}

namespace korvanta::app {

class DbClipStore final : public capture::ClipStore {
 public:
  explicit DbClipStore(std::shared_ptr<db::DbPool> pool) : pool_(std::move(pool)) {}
  Result<capture::SavedClip, capture::StoreError> save(db::NewClipboardEntry entry) override;
  Result<bool, capture::StoreError> remove(const capture::SavedClip& row, const std::string& organization_id) override;
  // On one connection that holds the key's lock as a lock of its session: the
  // upload, then the row; no transaction stays open across the upload.
  Result<capture::SavedClip, capture::StoreError> store_image(
      const db::NewClipboardEntry& entry, const std::function<Result<void, capture::StoreError>()>& upload) override;
  // "SELECT 1" within a few seconds.
  bool answers() override;

 private:
  std::shared_ptr<db::DbPool> pool_;
};

// Uploads to the store the environment names; wakes the sweeper for recorded
// objects (none: they stay recorded for the next start).
class R2ImageStore final : public capture::ImageStore {
 public:
  explicit R2ImageStore(std::shared_ptr<clips::ObjectSweeper> sweeper = nullptr) : sweeper_(std::move(sweeper)) {}
  Result<void, capture::StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                           const std::string& content_type) override;
  void sweep_recorded(const std::string& key) override;
  // A HEAD of the key within a few seconds.
  bool answers(const std::string& key) override;
  // The program's end: the exchange in progress ends at once (a failure that
  // may pass, so its clip stays queued), and so does every later one.
  void cancel() { cancel_.request_stop(); }

 private:
  std::shared_ptr<clips::ObjectSweeper> sweeper_;
  std::stop_source cancel_;
};

class HostEmitter final : public capture::Emitter {
 public:
  explicit HostEmitter(host::AppHandle& app) : app_(app) {}
  Result<void> emit(std::string_view event, std::string_view payload_json) override;

 private:
  host::AppHandle& app_;
};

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
