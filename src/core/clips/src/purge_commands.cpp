// purge_entries_older_than, purge_unpinned_entries, purge_unpinned_older_than.
#include "families.hpp"
#include "korvanta/db/users_repository.hpp"
#include "signed_in.hpp"
#include "user_row.hpp"

namespace korvanta::clips::detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

constexpr const char* kOlderThan =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND created_at < NOW() - ($2 || ' days')::INTERVAL";
constexpr const char* kUnpinnedOlderThan =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false AND created_at < NOW() - ($2 || "
    "' days')::INTERVAL";
constexpr const char* kUnpinned = "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false";
constexpr const char* kUnpinnedUntagged =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false AND (tags IS NULL OR tags = '' OR "
    "tags = '[]')";

BodyResult deleted_count(db::DbPool& pool, const db::Query& q) {
  return reply_or_error(pool.execute(q), [](std::uint64_t n) -> BodyResult { return std::to_string(n); });
}

BodyResult purge_older_than(const PoolPtr& pool, std::int32_t days, const char* statement) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  // A negative age puts the cut-off in the future and would delete everything.
  if (days < 0) return fail("Days must not be negative: " + std::to_string(days));
  db::Query q(statement);
  q.bind(in->org()).bind(std::to_string(days));
  return deleted_count(in->pool, q);
}

BodyResult purge_unpinned(const PoolPtr& pool) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  auto user = user_row(*in);
  if (!user) return user.failure();
  db::Query q(user->retain_tags ? kUnpinnedUntagged : kUnpinned);
  q.bind(in->org());
  return deleted_count(in->pool, q);
}

void add_age_purge(commands::Dispatcher& d, const PoolPtr& pool, const char* command, const char* statement) {
  d.add(command, Kind::async, [pool, statement](const CallContext& call) -> BodyResult {
    auto days = call.arguments().i32("days");
    if (!days) return days.failure();
    return purge_older_than(pool, *days, statement);
  });
}

}  // namespace

void register_purge_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  add_age_purge(d, pool, "purge_entries_older_than", kOlderThan);
  add_age_purge(d, pool, "purge_unpinned_older_than", kUnpinnedOlderThan);
  d.add("purge_unpinned_entries", Kind::async, [pool](const CallContext&) { return purge_unpinned(pool); });
}

}  // namespace korvanta::clips::detail
