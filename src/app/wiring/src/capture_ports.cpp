#include "korvanta/app/capture_ports.hpp"

#include "korvanta/db/clip_repository.hpp"
#include "korvanta/host/app_handle.hpp"
#include "korvanta/host/process_flags.hpp"
#include "korvanta/r2/objects.hpp"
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

}  // namespace

Result<std::int64_t> DbClipStore::save(db::NewClipboardEntry entry) {
  fit_source_column(entry.source_app);
  fit_source_column(entry.source_window);
  auto saved = db::save_clipboard_entry(*pool_, std::move(entry));
  if (!saved) return fail(saved.error().text());
  return saved->id;
}

Result<bool> DbClipStore::remove(std::int64_t id, const std::string& organization_id) {
  auto removed = db::delete_clipboard_entry(*pool_, id, organization_id);
  if (!removed) return fail(removed.error().text());
  return *removed;
}

Result<void> R2ImageStore::upload(const std::string& key, std::vector<std::uint8_t> body,
                                  const std::string& content_type) {
  return r2::upload_object(key, std::move(body), content_type);
}

Result<void> R2ImageStore::remove(const std::string& key) { return r2::delete_object(key); }

Result<void> HostEmitter::emit(std::string_view event, std::string_view payload_json) {
  return app_.emit(event, payload_json);
}

std::optional<std::string> SessionCaptureSettings::organization_id() { return session::get_organization_id(); }

bool SessionCaptureSettings::secret_filter_enabled() {
  return host::SECRET_FILTER_ENABLED.load(std::memory_order_relaxed);
}

}  // namespace korvanta::app
