#include "korvanta/app/capture_ports.hpp"

#include <chrono>
#include <optional>

#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/object_deletions.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/session/saved_sign_in.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/unicode.hpp"

namespace korvanta::app {
namespace {

// source_app and source_window are columns of at most 255 characters. A window
// title is captured whole and may be longer; stored as it is, every save would
// fail while that window is in front, and the clips copied there would be lost.
constexpr std::size_t SOURCE_COLUMN_CHARS = 255;

void fit_source_column(std::string& value) {
  value.resize(unicode::first_code_points(value, SOURCE_COLUMN_CHARS).size());
}

capture::StoreError db_store_error(const db::DbError& error) {
  switch (db::failure_scope(error)) {
    case db::FailureScope::Refusal:
      return capture::StoreError::refusal(error.text());
    case db::FailureScope::Unreachable:
      return capture::StoreError(error.text(), capture::StoreError::Kind::Unreachable);
    case db::FailureScope::ThisStatement:
      break;
  }
  return capture::StoreError::passing(error.text());
}

// A store that does not answer, and an upload the program's end cancelled, keep
// the clips in order. An upload that got no answer, or a 5xx, 408 or 429, may be
// this clip's own failure (a large image on a slow line, a gateway that gives up
// on one large body): whether the store answers a HEAD tells.
capture::StoreError r2_store_error(r2::ObjectStoreError error) {
  using Kind = r2::ObjectStoreError::Kind;
  if (!error.may_pass()) return capture::StoreError::refusal(std::move(error.text));
  if (error.kind == Kind::Cancelled) {
    return capture::StoreError(std::move(error.text), capture::StoreError::Kind::Unreachable);
  }
  return capture::StoreError::passing(std::move(error.text));
}

// How long the check that the database answers may take.
constexpr auto kAnswerCheck = std::chrono::seconds(3);

}  // namespace

Result<capture::SavedClip, capture::StoreError> DbClipStore::save(db::NewClipboardEntry entry) {
  fit_source_column(entry.source_app);
  fit_source_column(entry.source_window);
  auto saved = db::store_clipboard_entry(*pool_, entry);
  if (!saved) return fail(db_store_error(saved.error()));
  return capture::SavedClip{saved->id, saved->inserted, saved->created_at};
}

Result<bool, capture::StoreError> DbClipStore::remove(const capture::SavedClip& row,
                                                      const std::string& organization_id) {
  auto removed = db::delete_superseded_image(*pool_, row.id, organization_id, row.stamp);
  if (!removed) return fail(db_store_error(removed.error()));
  return *removed;
}

Result<capture::SavedClip, capture::StoreError> DbClipStore::store_image(
    const db::NewClipboardEntry& entry, const std::function<Result<void, capture::StoreError>()>& upload) {
  db::NewClipboardEntry row = entry;
  fit_source_column(row.source_app);
  fit_source_column(row.source_window);
  std::optional<capture::StoreError> upload_failure;
  std::optional<db::StoredClip> saved;
  auto done = db::with_object_key_held(*pool_, row.content, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    if (auto put = upload(); !put) {
      upload_failure = std::move(put).error();
      return fail(db::DbError::plain("the object under the key was not stored"));
    }
    auto stored = db::store_clipboard_entry(conn, row);
    if (!stored) return stored.failure();
    saved = *stored;
    return {};
  });
  if (upload_failure) return fail(std::move(*upload_failure));
  // Once the object and the row are both written the clip is stored, whatever
  // became of the lock (its connection is closed when it could not be released).
  if (saved) return capture::SavedClip{saved->id, saved->inserted, saved->created_at};
  return fail(db_store_error(done.error()));
}

bool DbClipStore::answers() {
  auto conn = pool_->acquire();
  return conn && conn->execute(db::Query("SELECT 1"), kAnswerCheck).ok();
}

Result<void, capture::StoreError> R2ImageStore::upload(const std::string& key, std::vector<std::uint8_t> body,
                                                       const std::string& content_type) {
  auto put = r2::put_object(key, std::move(body), content_type, cancel_.get_token());
  if (!put) return fail(r2_store_error(std::move(put).error()));
  return {};
}

void R2ImageStore::sweep_recorded(const std::string& key) {
  (void)key;  // the sweep takes every recorded key, this one among them
  if (sweeper_) sweeper_->request_sweep();
}

bool R2ImageStore::answers(const std::string& key) { return r2::store_answers(key, cancel_.get_token()); }

Result<void> HostEmitter::emit(std::string_view event, std::string_view payload_json) {
  return app_.emit(event, payload_json);
}

std::optional<std::string> SessionCaptureSettings::organization_id() { return session::get_organization_id(); }

bool SessionCaptureSettings::secret_filter_enabled() {
  return host::SECRET_FILTER_ENABLED.load(std::memory_order_relaxed);
}

std::optional<std::string> SessionCaptureSettings::saved_organization_id() {
  return session::organization_saved_at_start();
}

std::uint64_t SessionCaptureSettings::session_changes() { return session::user_session_changes(); }

}  // namespace korvanta::app
