// get_purge_cadence_options, get_current_purge_settings, update_purge_cadence,
// update_auto_purge_settings, update_retain_tags.
#include "families.hpp"
#include "korvanta/util/console.hpp"
#include "signed_in.hpp"
#include "user_row.hpp"

namespace korvanta::clips::detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

// RETURNING * hands back the row as stored, so the reply needs no second read. The same holds for
// the two statements below.
constexpr const char* kUpdateCadence =
    "UPDATE users SET purge_cadence = $1, updated_at = NOW() WHERE id = $2 RETURNING *";
constexpr const char* kUpdateAutoPurge =
    "\n"
    "            UPDATE users \n"
    "            SET purge_cadence = $1, updated_at = NOW() \n"
    "            WHERE id = $2 \n"
    "            RETURNING *\n"
    "            ";
constexpr const char* kUpdateRetainTags =
    "UPDATE users SET retain_tags = $1, updated_at = NOW() WHERE id = $2 RETURNING *";

// Lists the display texts in the order of kAllPurgeCadences. Both the options command and the
// settings reply use it, so the two always offer the same choices.
json::Value cadence_options() {
  json::Value list = json::Value::array();
  for (const auto c : db::kAllPurgeCadences) list.push_back(std::string(db::purge_cadence_display(c)));
  return list;
}

const char* flag_text(bool v) { return v ? "true" : "false"; }

// Needs neither a pool nor a session, so it answers a signed-out caller too. The text built in
// `shown` is for the console alone; the reply is made separately by cadence_options.
BodyResult purge_cadence_options() {
  console::out("📋 Getting purge cadence options");
  std::string shown = "[";
  for (const auto c : db::kAllPurgeCadences) {
    // `shown` starts as "[", length 1, so the first option gets no comma; once one quoted option
    // is in, the length is above 1 and each further option is preceded by ", ".
    if (shown.size() > 1) shown += ", ";
    shown += "\"" + std::string(db::purge_cadence_display(c)) + "\"";
  }
  console::out("✅ Available options: " + shown + "]");
  return commands::ok_json(cadence_options());
}

// Reports the stored cadence together with an on/off flag derived from it, so the two can't
// contradict each other in the reply.
BodyResult current_purge_settings(const PoolPtr& pool) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("📊 Getting current purge settings for organization: " + in->org());
  auto user = user_row(*in);
  if (!user) return user.failure();
  // Auto purge counts as on for every cadence but Never; this is the counterpart of
  // update_auto_purge, which stores Never to turn it off.
  const bool enabled = user->purge_cadence != db::PurgeCadence::Never;
  const std::string cadence(db::purge_cadence_display(user->purge_cadence));
  console::out(std::string("✅ Current settings - Auto Purge: ") + flag_text(enabled) + ", Cadence: " + cadence);
  json::Value reply = json::Value::object();
  reply["auto_purge_enabled"] = enabled;
  reply["available_options"] = cadence_options();
  reply["organization_id"] = in->org();
  reply["purge_cadence"] = cadence;
  reply["retain_tags"] = user->retain_tags;
  return commands::ok_json(reply);
}

// Runs one UPDATE of the user's row; the returned row, or "{failure}{error}".
Result<db::User> update_user_row(db::DbPool& pool, const db::Query& q, const char* failure) {
  // A failed query, an empty result and a row that can't be read all end with the caller's prefix,
  // so `failure` should name the whole operation and end in ": ".
  auto rows = pool.fetch(q);
  if (!rows) return failed(failure, rows.error());
  // The callers looked the user up in an earlier query, so the row can be gone by the time the
  // UPDATE runs. That matches nothing without being a database error, and is turned into one here;
  // it also guards the access to the first row below.
  if (rows->empty()) return failed(failure, db::DbError::row_not_found());
  auto user = db::user_from_row((*rows)[0]);
  if (!user) return failed(failure, user.error());
  return std::move(*user);
}

// Replies with the profile form of the user rather than the raw row, so the three update commands
// answer in one shape.
BodyResult profile(const db::User& u) { return db::user_profile_to_json(db::user_to_profile(u)); }

// Turns a display text back into a cadence. A text that isn't recognised ends the command before
// its UPDATE is built, so the stored value stays as it was.
Result<db::PurgeCadence> parse_cadence(const std::string& display) {
  auto c = db::purge_cadence_from_display(display);
  if (!c) return fail("Invalid purge cadence: " + c.error());
  return *c;
}

// The user is looked up before the text is parsed, so a caller with no users row gets "User not
// found" even when the cadence is invalid as well.
BodyResult update_purge_cadence(const PoolPtr& pool, const std::string& display) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("🔄 Updating purge cadence for organization " + in->org() + " to: " + display);
  auto user = user_row(*in);
  if (!user) return user.failure();
  auto cadence = parse_cadence(display);
  if (!cadence) return cadence.failure();
  db::Query q(kUpdateCadence);
  // Binding order follows the placeholders: the cadence is $1 and the user's id $2. That id comes
  // from the row just read, not from the session's uid.
  db::bind_purge_cadence(q, *cadence);
  q.bind(user->id);
  auto updated = update_user_row(in->pool, q, "Failed to update purge cadence: ");
  if (!updated) return updated.failure();
  // The text comes from the returned row, so the console shows what was stored and not what was
  // asked for.
  console::out("✅ Purge cadence updated successfully to: " +
               std::string(db::purge_cadence_display(updated->purge_cadence)));
  return profile(*updated);
}

// The flag has no column in this UPDATE; it is folded into the cadence. A call with `enabled`
// false and a valid cadence therefore stores Never, and the cadence sent along is not kept:
// turning auto purge on again needs the wanted cadence in that call.
BodyResult update_auto_purge(const PoolPtr& pool, bool enabled, const std::string& display) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("🔄 Updating auto purge settings for organization " + in->org() + " - Auto Purge: " + flag_text(enabled) +
               ", Cadence: " + display);
  auto user = user_row(*in);
  if (!user) return user.failure();
  // Parsed whatever the flag, so a wrong text is refused either way.
  auto cadence = parse_cadence(display);
  if (!cadence) return cadence.failure();
  db::Query q(kUpdateAutoPurge);
  // Never is what current_purge_settings reads as disabled, so storing it is the whole of
  // switching off.
  db::bind_purge_cadence(q, enabled ? *cadence : db::PurgeCadence::Never);
  q.bind(user->id);
  auto updated = update_user_row(in->pool, q, "Failed to update purge settings: ");
  if (!updated) return updated.failure();
  console::out("✅ Auto purge settings updated successfully for organization: " + in->org());
  return profile(*updated);
}

// Changes only the flag and the update time. purge_unpinned reads this flag afresh on each run, so
// a new value applies from the next purge on.
BodyResult update_retain_tags(const PoolPtr& pool, bool retain) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  auto user = user_row(*in);
  if (!user) return user.failure();
  db::Query q(kUpdateRetainTags);
  q.bind(retain).bind(user->id);
  auto updated = update_user_row(in->pool, q, "Failed to update retain tags setting: ");
  if (!updated) return updated.failure();
  return profile(*updated);
}

}  // namespace

// The handlers copy the pool pointer, since the reference passed in may be gone when a command
// runs. Each reads its arguments first, so a malformed call is refused before the session or the
// database is touched.
void register_purge_settings_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  d.add("get_purge_cadence_options", Kind::async, [](const CallContext&) { return purge_cadence_options(); });
  d.add("get_current_purge_settings", Kind::async, [pool](const CallContext&) { return current_purge_settings(pool); });
  d.add("update_purge_cadence", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto cadence = call.arguments().string("purgeCadence");
    if (!cadence) return cadence.failure();
    return update_purge_cadence(pool, *cadence);
  });
  d.add("update_auto_purge_settings", Kind::async, [pool](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    // Arguments are read one after the other and the first bad one is reported: with both wrong,
    // the caller hears about autoPurgeUnpinned.
    auto enabled = args.boolean("autoPurgeUnpinned");
    if (!enabled) return enabled.failure();
    auto cadence = args.string("purgeCadence");
    if (!cadence) return cadence.failure();
    return update_auto_purge(pool, *enabled, *cadence);
  });
  d.add("update_retain_tags", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto retain = call.arguments().boolean("retainTags");
    if (!retain) return retain.failure();
    return update_retain_tags(pool, *retain);
  });
}

}  // namespace korvanta::clips::detail
