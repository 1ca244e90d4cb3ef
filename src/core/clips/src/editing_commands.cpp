// delete_entry, update_entry_content, update_entry.
#include "families.hpp"
#include "korvanta/capture/copied_back.hpp"
#include "korvanta/clips/edit_hash.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "signed_in.hpp"

namespace korvanta::clips::detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

BodyResult entry_reply(const db::ClipboardEntry& e) { return db::clipboard_entry_to_json(e); }

BodyResult delete_entry(const PoolPtr& pool, const SweeperPtr& sweeper, std::int64_t id) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  db::Query q(std::string("DELETE FROM clipboard_entries WHERE id = $1 AND organization_id = $2") +
              kReturningImageKey);
  q.bind(id).bind(in->org());
  return reply_or_error(delete_clips(in->pool, q, in->org(), sweeper),
                        [](std::uint64_t removed) -> BodyResult { return std::string(removed > 0 ? "true" : "false"); });
}

constexpr const char* kTextHeldByAnother = "Another clip already holds this text";
constexpr const char* kImageNotEditable = "An image clip's content cannot be edited";

// Why no text row of the organization took the edit: an image row stays as it
// is (its content is the key of its stored object), any other id has no row.
BodyResult refusal(db::DbPool& pool, std::int64_t id, const std::string& org) {
  db::Query q("SELECT id FROM clipboard_entries WHERE id = $1 AND organization_id = $2 AND content_type = 'image'");
  q.bind(id).bind(org);
  auto rows = pool.fetch(q);
  if (!rows) return fail(rows.error().text());
  if (!rows->empty()) return fail(kImageNotEditable);
  return fail(db::DbError::row_not_found().text());
}

BodyResult update_content(const PoolPtr& pool, std::int64_t id, const std::string& content) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  // Taken exactly as received: no trim, no new classification, no privacy filter.
  db::Query q(
      "UPDATE clipboard_entries SET content = $1, content_hash = $2, timestamp = $3 "
      "WHERE id = $4 AND organization_id = $5 AND content_type <> 'image' RETURNING *");
  q.bind(content).bind(edit_hash(content)).bind(UtcDateTime::now()).bind(id).bind(in->org());
  auto rows = in->pool.fetch(q);
  // The edit hash is unique in the organization: another edited clip holds this text.
  if (!rows && db::is_unique_violation(rows.error())) return fail(kTextHeldByAnother);
  if (!rows) return fail(rows.error().text());
  if (rows->empty()) return refusal(in->pool, id, in->org());
  // The page puts the edited text on the clipboard next; this row already holds it.
  capture::note_edited_text(content);
  return reply_or_error(db::clipboard_entry_from_row((*rows)[0]), entry_reply);
}

// The new pin state: a boolean member is_pinned of an object; anything else is none.
std::optional<bool> pin_of(const json::Value& updates) {
  if (!updates.is_object()) return std::nullopt;
  const auto it = updates.find("is_pinned");
  if (it == updates.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

BodyResult update_entry(const PoolPtr& pool, std::int64_t id, const json::Value& updates) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  return reply_or_error(db::update_clipboard_entry(in->pool, id, pin_of(updates), std::nullopt, in->org()),
                        entry_reply);
}

}  // namespace

void register_editing_commands(commands::Dispatcher& d, const PoolPtr& pool, const SweeperPtr& sweeper) {
  d.add("delete_entry", Kind::async, [pool, sweeper](const CallContext& call) -> BodyResult {
    auto id = call.arguments().i64("id");
    if (!id) return id.failure();
    return delete_entry(pool, sweeper, *id);
  });
  d.add("update_entry_content", Kind::async, [pool](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    auto id = args.i64("id");
    if (!id) return id.failure();
    auto content = args.string("newContent");
    if (!content) return content.failure();
    return update_content(pool, *id, *content);
  });
  d.add("update_entry", Kind::async, [pool](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    auto id = args.i64("id");
    if (!id) return id.failure();
    auto updates = args.object("updates");
    if (!updates) return updates.failure();
    return update_entry(pool, *id, *updates);
  });
}

}  // namespace korvanta::clips::detail
