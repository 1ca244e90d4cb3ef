// get_my_entries, get_all_entries, get_recent_entries, get_entry_by_id, search_entries.
#include "families.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "signed_in.hpp"

namespace korvanta::clips {

std::string search_pattern(std::string_view query) {
  std::string pattern = "%";
  pattern.reserve(query.size() + 2);
  for (const char c : query) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

namespace detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int32_t kDefaultHours = 24;

// One read statement of the organization's clips, replied as a JSON array.
BodyResult list_reply(db::DbPool& pool, const db::Query& q) {
  auto rows = pool.fetch(q);
  if (!rows) return fail(rows.error().text());
  return reply_or_error(db::clipboard_entries_from_rows(*rows), db::clipboard_entries_to_json);
}

BodyResult newest(const PoolPtr& pool, std::int64_t limit) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  db::Query q("SELECT * FROM clipboard_entries WHERE organization_id = $1 ORDER BY created_at DESC LIMIT $2");
  q.bind(in->org()).bind(limit);
  return list_reply(in->pool, q);
}

BodyResult recent(const PoolPtr& pool, std::int32_t hours) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  db::Query q(
      "SELECT * FROM clipboard_entries WHERE organization_id = $1 AND created_at > NOW() - $2 * INTERVAL '1 hour' "
      "ORDER BY created_at DESC");
  q.bind(in->org()).bind(hours);
  return list_reply(in->pool, q);
}

BodyResult by_id(const PoolPtr& pool, std::int64_t id) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  return reply_or_error(db::get_clipboard_entry_by_id(in->pool, id, in->org()),
                        [](const std::optional<db::ClipboardEntry>& e) -> BodyResult {
                          return e ? db::clipboard_entry_to_json(*e) : std::string("null");
                        });
}

BodyResult search(const PoolPtr& pool, const std::string& query) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  db::Query q(
      "SELECT * FROM clipboard_entries WHERE organization_id = $1 AND content ILIKE $2 ORDER BY created_at DESC");
  q.bind(in->org()).bind(search_pattern(query));
  return list_reply(in->pool, q);
}

}  // namespace

void register_listing_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  for (const char* name : {"get_my_entries", "get_all_entries"}) {
    d.add(name, Kind::async, [pool](const CallContext& call) -> BodyResult {
      auto limit = call.arguments().optional_i64("limit");
      if (!limit) return limit.failure();
      return newest(pool, limit->value_or(kDefaultLimit));
    });
  }
  d.add("get_recent_entries", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto hours = call.arguments().optional_i32("hours");
    if (!hours) return hours.failure();
    return recent(pool, hours->value_or(kDefaultHours));
  });
  d.add("get_entry_by_id", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto id = call.arguments().i64("id");
    if (!id) return id.failure();
    return by_id(pool, *id);
  });
  d.add("search_entries", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto query = call.arguments().string("query");
    if (!query) return query.failure();
    return search(pool, *query);
  });
}

}  // namespace detail
}  // namespace korvanta::clips
