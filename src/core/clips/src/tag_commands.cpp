// get_organization_tags, create_tag, update_tag, delete_tag, get_tag_stats.
#include <cstdio>
#include <random>

#include "families.hpp"
#include "korvanta/clips/tag_text.hpp"
#include "korvanta/db/tags_repository.hpp"
#include "korvanta/db/transaction.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/text.hpp"
#include "signed_in.hpp"
#include "tag_name.hpp"

namespace korvanta::clips::detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

constexpr const char* kBadColor = "Invalid color format. Use hex format like #FF0000";
constexpr const char* kNotFound = "Tag not found";

// Trimmed: "#" and 6 more bytes, or 6 bytes without "#"; nothing else is checked.
bool valid_color(std::string_view color) {
  const std::string_view c = text::trim(color);
  // front() must not be called on an empty view, so blank input is refused before it.
  if (c.empty()) return false;
  // " #FF0000 " passes with 7 bytes after trimming and "FF0000" with 6, while "#FFF" fails with 4.
  return c.front() == '#' ? c.size() == 7 : c.size() == 6;
}

std::string random_color() {
  // One engine per thread, seeded on first use, so concurrent commands draw colours without a
  // lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  // Exactly "#", six digits and the terminating zero. The mask below limits the value to 24 bits,
  // so it never needs a seventh digit, and %06x pads small ones: 255 gives "#0000ff".
  char out[8];
  std::snprintf(out, sizeof out, "#%06x", static_cast<unsigned>(engine() & 0xFFFFFFu));
  return out;
}

std::string already_exists(const std::string& name) { return "Tag '" + name + "' already exists in this organization"; }

// For console lines only; keeps a missing colour (None) apart from an empty one, which is shown as
// a quoted empty text inside Some().
std::string debug_of(const std::optional<std::string>& v) { return v ? "Some(" + text::quoted(*v) + ")" : "None"; }

// A transaction whose failure text depends on the step that failed: `stage` is
// the prefix of the step running; `refusal` a reply of the command's own.
struct Steps {
  // Set it before the step it describes. It keeps only the pointer, so give it string literals.
  const char* stage = "";
  std::optional<std::string> refusal;

  // Returns an error so that the transaction's callback ends as failed, and keeps the text aside
  // so that reply() can tell a refusal from a database error.
  db::DbResult<void> refuse(std::string why) {
    refusal = std::move(why);
    return fail(db::DbError::plain(*refusal));
  }
  // A refusal goes out word for word, as in "Tag not found"; any other error gets the prefix of
  // the stage reached, as in "Failed to create tag: " and the error text.
  Failure<std::string> reply(const db::DbError& e) const {
    return refusal ? fail(*refusal) : fail(std::string(stage) + e.text());
  }
};

BodyResult organization_tags(const PoolPtr& pool) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("🏢 Fetching tags for organization: " + in->org());
  auto tags = db::get_tags_by_organization(in->pool, in->org());
  if (!tags) return failed("Failed to fetch tags: ", tags.error());
  console::out("✅ Found " + std::to_string(tags->size()) + " tags for organization: " + in->org());
  return db::tags_to_json_array(db::tags_for_reply(std::move(*tags)));
}

// Name and colour are checked before the transaction starts, so bad input never takes the name
// lock. A bad name is reported ahead of a bad colour.
BodyResult create_tag(const PoolPtr& pool, const std::string& name, const std::optional<std::string>& color) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("🏢 Creating tag for organization: " + in->org());
  console::out("📝 Tag name: " + name + ", Color: " + debug_of(color));
  const auto trimmed = valid_tag_name(name);
  if (!trimmed) return fail(kBadTagName);
  // Without a colour a random one is drawn; it has the 7-byte form and so passes the same check as
  // a given one.
  const std::string given = color ? *color : random_color();
  if (!valid_color(given)) return fail(kBadColor);
  // Adds the "#" when it is missing, so "FF0000" is stored as "#FF0000"; the case of the digits is
  // left alone.
  const std::string stored_color = normalize_tag_color(given);

  // The duplicate test and the insert share a transaction behind a lock on the
  // name, so two creations of one name cannot both pass the test.
  Steps steps{"Failed to check tag existence: ", std::nullopt};
  std::optional<db::Tag> created;
  auto done = db::with_transaction(in->pool, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    if (auto r = db::lock_tag_name(conn, in->org(), *trimmed); !r) return r;
    // No tag is excluded from the test, since the new one has no id yet; update_tag passes its own
    // id here.
    auto taken = db::tag_name_taken(conn, in->org(), *trimmed, std::nullopt);
    if (!taken) return taken.failure();
    if (*taken) return steps.refuse(already_exists(*trimmed));
    // From here on a failure belongs to the insert, so the prefix changes only after the duplicate
    // test has passed.
    steps.stage = "Failed to create tag: ";
    auto tag = db::insert_tag(conn, in->org(), *trimmed, stored_color);
    if (!tag) return tag.failure();
    created = std::move(*tag);
    return {};
  });
  // Past this point the callback has run to its end, so `created` holds the inserted row.
  if (!done) return steps.reply(done.error());
  console::out("✅ Tag created successfully - ID: " + std::to_string(created->id) + ", Name: " + created->name);
  return db::tag_to_json(*created);
}

// A string member of `updates` when it is an object holding one.
std::optional<std::string> string_member(const json::Value& updates, const char* key) {
  // A value that isn't an object, an absent key and a member of another type all count as "not
  // given": {"name": 5} yields no name here instead of an error.
  if (!updates.is_object()) return std::nullopt;
  const auto it = updates.find(key);
  if (it == updates.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Changes the name, the colour or both; what isn't given keeps its stored value. With a new name
// the problems are reported in a fixed order: invalid name, name taken, bad colour, tag not found.
// Without one, a bad colour is refused before any transaction begins.
BodyResult update_tag(const PoolPtr& pool, std::int64_t tag_id, const json::Value& updates) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("🏢 Updating tag " + std::to_string(tag_id) + " for organization: " + in->org());
  console::out("📝 Updates: " + json::dump(updates));
  const auto name_given = string_member(updates, "name");
  const auto color_given = string_member(updates, "color");
  std::optional<std::string> new_name;
  if (name_given) {
    new_name = valid_tag_name(*name_given);
    if (!new_name) return fail(kBadTagName);
  }
  // Only noted here, because a name that is already taken has to be reported ahead of a bad
  // colour.
  const bool color_ok = !color_given || valid_color(*color_given);
  // Without a new name there is no duplicate test to come first.
  if (!new_name && !color_ok) return fail(kBadColor);

  // The first step is the duplicate test only when there is a new name; otherwise it is already
  // part of the update, and the prefix has to say so.
  Steps steps{new_name ? "Failed to check tag existence: " : "Failed to update tag: ", std::nullopt};
  std::optional<db::Tag> updated;
  auto done = db::with_transaction(in->pool, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    if (new_name) {
      if (auto r = db::lock_tag_name(conn, in->org(), *new_name); !r) return r;
      // Other tags only: a tag may take its own name in another letter case.
      auto taken = db::tag_name_taken(conn, in->org(), *new_name, tag_id);
      if (!taken) return taken.failure();
      if (*taken) return steps.refuse(already_exists(*new_name));
      if (!color_ok) return steps.refuse(kBadColor);
    }
    steps.stage = "Failed to update tag: ";
    // Read inside the transaction to supply the value that wasn't given, since update_tag_row
    // takes both a name and a colour. If neither was given, the row is written with the values it
    // had.
    auto current = db::get_tag_by_id(conn, tag_id, in->org());
    if (!current) return current.failure();
    if (!*current) return steps.refuse(kNotFound);
    const std::string name = new_name.value_or((*current)->name);
    // A given colour is normalized like in create_tag; the stored one is passed on untouched.
    const std::string color = color_given ? normalize_tag_color(*color_given) : (*current)->color;
    auto row = db::update_tag_row(conn, tag_id, in->org(), name, color);
    if (!row) return row.failure();
    // The update can still match no row although the read above found one, if the tag was deleted
    // in between; the answer is the same as for an unknown id.
    if (!*row) return steps.refuse(kNotFound);
    updated = std::move(**row);
    return {};
  });
  if (!done) return steps.reply(done.error());
  console::out("✅ Tag updated successfully - ID: " + std::to_string(updated->id) + ", Name: " + updated->name);
  return db::tag_to_json(*updated);
}

// Runs as two separate calls on the pool, without a transaction. An id that isn't found at the
// read is an error, while a tag that disappears between the read and the delete gives the reply
// false.
BodyResult delete_tag(const PoolPtr& pool, std::int64_t tag_id) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  const std::string id_text = std::to_string(tag_id);
  console::out("🏢 Deleting tag " + id_text + " for organization: " + in->org());
  // The read tells an unknown tag apart from a failed delete and supplies the name for the console
  // lines.
  auto tag = db::get_tag_by_id(in->pool, tag_id, in->org());
  if (!tag) return failed("Failed to get tag: ", tag.error());
  if (!*tag) return fail(kNotFound);
  console::out("🗑️ Deleting tag: " + (*tag)->name + " (ID: " + id_text + ")");
  auto removed = db::delete_tag_row(in->pool, tag_id, in->org());
  if (!removed) return failed("Failed to delete tag: ", removed.error());
  // No row was removed, so nothing failed in the database but this call didn't delete the tag
  // either.
  if (*removed == 0) {
    console::out("❌ Failed to delete tag - ID: " + id_text);
    return std::string("false");
  }
  console::out("✅ Tag deleted successfully - ID: " + id_text + ", Name: " + (*tag)->name);
  return std::string("true");
}

// Derives the usage entries from the organization's tags without a further query, and replies with
// them beside the organization and the total.
BodyResult tag_stats(const PoolPtr& pool) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  console::out("📊 Getting tag stats for organization: " + in->org());
  // One read: total_tags always equals the length of tag_usage.
  auto tags = db::get_tags_by_organization(in->pool, in->org());
  if (!tags) return failed("Failed to get tag stats: ", tags.error());
  json::Value usage = json::Value::array();
  for (const auto& u : db::tags_to_usage(*tags)) usage.push_back(db::tag_usage_to_json_value(u));
  json::Value reply = json::Value::object();
  reply["organization_id"] = in->org();
  reply["tag_usage"] = std::move(usage);
  reply["total_tags"] = tags->size();
  console::out("✅ Found " + std::to_string(tags->size()) + " tags with usage statistics");
  return commands::ok_json(reply);
}

}  // namespace

// Each handler reads its arguments before calling the body, so a malformed call never reaches the
// session or the pool.
void register_tag_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  d.add("get_organization_tags", Kind::async, [pool](const CallContext&) { return organization_tags(pool); });
  d.add("create_tag", Kind::async, [pool](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    auto name = args.string("name");
    if (!name) return name.failure();
    // Null and an absent key both arrive as no colour, which makes create_tag draw a random one.
    auto color = args.optional_string("color");
    if (!color) return color.failure();
    return create_tag(pool, *name, *color);
  });
  d.add("update_tag", Kind::async, [pool](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    auto id = args.i64("tagId");
    if (!id) return id.failure();
    // Accepts any JSON value under the key; update_tag then picks out the name and colour with
    // string_member.
    auto updates = args.any_with_known_fields("updates", {"name", "color"});
    if (!updates) return updates.failure();
    return update_tag(pool, *id, *updates);
  });
  d.add("delete_tag", Kind::async, [pool](const CallContext& call) -> BodyResult {
    auto id = call.arguments().i64("tagId");
    if (!id) return id.failure();
    return delete_tag(pool, *id);
  });
  d.add("get_tag_stats", Kind::async, [pool](const CallContext&) { return tag_stats(pool); });
}

}  // namespace korvanta::clips::detail
