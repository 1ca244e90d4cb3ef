#include "korvanta/app/capture_ports.hpp"

#include <optional>

#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/object_deletions.hpp"
#include "korvanta/db/transaction.hpp"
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
  return capture::StoreError(error.text(), db_failure_may_pass(error));
}

Result<void, capture::StoreError> r2_outcome(Result<void> done) {
  if (done) return {};
  return fail(capture::StoreError(done.error(), r2_failure_may_pass(done.error())));
}

}  // namespace

bool db_failure_may_pass(const db::DbError& error) {
  using Kind = db::DbError::Kind;
  switch (error.kind) {
    case Kind::Io:
    case Kind::Tls:
    case Kind::PoolTimedOut:
    case Kind::PoolClosed:
      return true;
    case Kind::Database: {
      const std::string code = error.sqlstate.value_or("");
      // 08: connection exception; 53: insufficient resources; 57P: shutting
      // down or not yet accepting connections; 40: the transaction was rolled back.
      return code.starts_with("08") || code.starts_with("53") || code.starts_with("57P") || code.starts_with("40");
    }
    default:
      return false;
  }
}

bool r2_failure_may_pass(const std::string& text) {
  // "R2 PUT request failed: ..." (no answer) or "R2 PUT failed: 503 Service Unavailable ...".
  constexpr std::string_view kAnswered = " failed: ";
  if (text.find(" request failed: ") != std::string::npos) {
    return text.find("the object key is empty") == std::string::npos &&
           text.find("control character") == std::string::npos;
  }
  const auto at = text.find(kAnswered);
  if (!text.starts_with("R2 ") || at == std::string::npos) return false;  // settings missing or unusable
  const std::string_view status = std::string_view(text).substr(at + kAnswered.size(), 3);
  return status.starts_with('5') || status == "408" || status == "429";
}

Result<std::int64_t, capture::StoreError> DbClipStore::save(db::NewClipboardEntry entry) {
  fit_source_column(entry.source_app);
  fit_source_column(entry.source_window);
  auto saved = db::save_clipboard_entry(*pool_, std::move(entry));
  if (!saved) return fail(db_store_error(saved.error()));
  return saved->id;
}

Result<bool, capture::StoreError> DbClipStore::remove(std::int64_t id, const std::string& organization_id) {
  auto removed = db::delete_clipboard_entry(*pool_, id, organization_id);
  if (!removed) return fail(db_store_error(removed.error()));
  return *removed;
}

Result<void, capture::StoreError> DbClipStore::holding_object_key(
    const std::string& key, const std::function<Result<void, capture::StoreError>()>& body) {
  std::optional<capture::StoreError> body_failure;
  auto done = db::with_transaction(*pool_, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    if (auto locked = db::lock_object_key(conn, key); !locked) return locked.failure();
    if (auto ran = body(); !ran) {
      body_failure = std::move(ran).error();
      return fail(db::DbError::plain("the object under the key was not stored"));
    }
    return {};
  });
  if (body_failure) return fail(std::move(*body_failure));
  if (!done) return fail(db_store_error(done.error()));
  return {};
}

Result<void, capture::StoreError> DbClipStore::object_deleted(const std::string& key) {
  auto forgotten = db::forget_object_deletion(*pool_, key);
  if (!forgotten) return fail(db_store_error(forgotten.error()));
  return {};
}

Result<void, capture::StoreError> R2ImageStore::upload(const std::string& key, std::vector<std::uint8_t> body,
                                                       const std::string& content_type) {
  return r2_outcome(r2::upload_object(key, std::move(body), content_type, cancel_.get_token()));
}

Result<void, capture::StoreError> R2ImageStore::remove(const std::string& key) {
  return r2_outcome(r2::delete_object(key, cancel_.get_token()));
}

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
