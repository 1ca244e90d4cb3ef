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

// The placeholder $2 is joined to ' days' as text, so it must be bound as a string: 30 becomes '30
// days'. The comparison is strict, so a clip created exactly at the cut-off stays, and 0 days puts
// the cut-off at NOW().
constexpr const char* kOlderThan =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND created_at < NOW() - ($2 || ' days')::INTERVAL";
constexpr const char* kUnpinnedOlderThan =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false AND created_at < NOW() - ($2 || "
    "' days')::INTERVAL";
constexpr const char* kUnpinned = "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false";
// A clip without tags can be stored in three ways, NULL, an empty string or the '[]' that
// stored_tag_list writes for an empty list, so all three have to be tested.
constexpr const char* kUnpinnedUntagged =
    "DELETE FROM clipboard_entries WHERE organization_id = $1 AND is_pinned = false AND (tags IS NULL OR tags = '' OR "
    "tags = '[]')";

// `days` must be given exactly when `statement` uses $2, since the bindings are matched to
// placeholders by position. The reply is the bare number of deleted clips, such as 12.
BodyResult deleted_count(const SignedIn& in, const char* statement, const std::optional<std::int32_t>& days,
                         const SweeperPtr& sweeper) {
  // The RETURNING part is appended here, so a statement passed in has to end with its WHERE
  // clause.
  db::Query q(std::string(statement) + kReturningImageKey);
  q.bind(in.org());
  if (days) q.bind(std::to_string(*days));
  return reply_or_error(delete_clips(in.pool, q, in.org(), sweeper),
                        [](std::uint64_t n) -> BodyResult { return std::to_string(n); });
}

BodyResult purge_older_than(const PoolPtr& pool, const SweeperPtr& sweeper, std::int32_t days,
                            const char* statement) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  // A negative age puts the cut-off in the future and would delete everything.
  if (days < 0) return fail("Days must not be negative: " + std::to_string(days));
  return deleted_count(*in, statement, days, sweeper);
}

BodyResult purge_unpinned(const PoolPtr& pool, const SweeperPtr& sweeper) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  auto user = user_row(*in);
  if (!user) return user.failure();
  // With retain_tags set, an unpinned clip that has tags survives the purge; without it, being
  // unpinned is enough to be deleted.
  return deleted_count(*in, user->retain_tags ? kUnpinnedUntagged : kUnpinned, std::nullopt, sweeper);
}

void add_age_purge(commands::Dispatcher& d, const PoolPtr& pool, const SweeperPtr& sweeper, const char* command,
                   const char* statement) {
  // The handler keeps only the pointer to the statement, so it must outlive the dispatcher's
  // handler; the constants above do.
  d.add(command, Kind::async, [pool, sweeper, statement](const CallContext& call) -> BodyResult {
    auto days = call.arguments().i32("days");
    if (!days) return days.failure();
    return purge_older_than(pool, sweeper, *days, statement);
  });
}

}  // namespace

void register_purge_commands(commands::Dispatcher& d, const PoolPtr& pool, const SweeperPtr& sweeper) {
  add_age_purge(d, pool, sweeper, "purge_entries_older_than", kOlderThan);
  add_age_purge(d, pool, sweeper, "purge_unpinned_older_than", kUnpinnedOlderThan);
  d.add("purge_unpinned_entries", Kind::async,
        [pool, sweeper](const CallContext&) { return purge_unpinned(pool, sweeper); });
}

}  // namespace korvanta::clips::detail
