/*
 * Converts users between database rows, structs and JSON. A purge cadence has two spellings, both
 * held in one table: the label stored in the database enum and the text shown to people. Rows are
 * decoded through the label, while profiles and their JSON carry the display text.
 */
#include "korvanta/db/schemas/users.hpp"

#include "korvanta/util/json.hpp"
#include "try.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::db {
namespace {

struct CadenceNames {
  PurgeCadence value;
  std::string_view label;
  std::string_view display;
};

constexpr std::array<CadenceNames, 5> kCadenceNames = {{
    {PurgeCadence::Never, "never", "Never"},
    {PurgeCadence::Every24Hours, "every_24_hours", "Every 24 hours"},
    {PurgeCadence::Every3Days, "every_3_days", "Every 3 days"},
    {PurgeCadence::EveryWeek, "every_week", "Every week"},
    {PurgeCadence::EveryMonth, "every_month", "Every month"},
}};

// Indexes by the enumerator's numeric value, so the table must follow the enum's order from 0
// without gaps: value 3 picks "every_week". A new enumerator needs its row at the same position.
const CadenceNames& names_of(PurgeCadence c) { return kCadenceNames[static_cast<std::size_t>(c)]; }

}  // namespace

// The returned views point at string literals, so they stay valid for the whole run.
std::string_view purge_cadence_db_label(PurgeCadence c) { return names_of(c).label; }
std::string_view purge_cadence_display(PurgeCadence c) { return names_of(c).display; }

// The match is exact, including case: "every_week" is found, "Every week" is not.
Result<PurgeCadence> purge_cadence_from_db_label(std::string_view label) {
  for (const auto& n : kCadenceNames) {
    if (n.label == label) return n.value;
  }
  return fail("invalid value " + text::quoted(label) + " for enum PurgeCadence");
}

Result<PurgeCadence> purge_cadence_from_display(std::string_view display) {
  for (const auto& n : kCadenceNames) {
    if (n.display == display) return n.value;
  }
  return fail("Invalid purge cadence display string: " + std::string(display));
}

// Sends the label along with the enum type's name, the same name try_get_purge_cadence demands
// when reading.
void bind_purge_cadence(Query& query, PurgeCadence c) {
  query.bind_named(std::string(kPurgeCadenceType), purge_cadence_db_label(c));
}

// enum_label rejects a wrong type or a NULL first. A label that the database enum has but the
// table above lacks then fails here as a decode error on this column.
DbResult<PurgeCadence> try_get_purge_cadence(const Row& row, std::string_view column) {
  auto label = row.enum_label(column, kPurgeCadenceType);
  if (!label) return label.failure();
  auto cadence = purge_cadence_from_db_label(*label);
  if (!cadence) return fail(DbError::column_decode(std::string(column), cadence.error()));
  return *cadence;
}

DbResult<User> user_from_row(const Row& row) {
  // Columns in field order; the first failure ends the decode.
  KV_TRY(id, row.int64("id"));
  KV_TRY(firebase_uid, row.text("firebase_uid"));
  KV_TRY(email, row.text("email"));
  KV_TRY(display_name, row.optional_text("display_name"));
  KV_TRY(created_at, row.datetime("created_at"));
  KV_TRY(organization_id, row.optional_text("organization_id"));
  KV_TRY(purge_cadence, try_get_purge_cadence(row, "purge_cadence"));
  KV_TRY(retain_tags, row.boolean("retain_tags"));
  KV_TRY(filter_secrets, row.boolean("filter_secrets"));
  // The fields are filled by position, so this list must stay in the order in which User declares
  // them.
  return User{id,
              std::move(firebase_uid),
              std::move(email),
              std::move(display_name),
              created_at,
              std::move(organization_id),
              purge_cadence,
              retain_tags,
              filter_secrets};
}

UserProfile user_to_profile(const User& u) {
  return UserProfile{u.id,
                     u.firebase_uid,
                     u.email,
                     u.display_name,
                     u.created_at,
                     u.organization_id,
                     std::string(purge_cadence_display(u.purge_cadence)),
                     u.retain_tags,
                     u.filter_secrets};
}

// Absent optional fields are written as null, so their keys are present in every profile.
std::string user_profile_to_json(const UserProfile& p) {
  json::Ordered j = json::Ordered::object();
  j["id"] = p.id;
  j["firebase_uid"] = p.firebase_uid;
  j["email"] = p.email;
  j["display_name"] = p.display_name ? json::Ordered(*p.display_name) : json::Ordered(nullptr);
  j["created_at"] = to_rfc3339(p.created_at);
  j["organization_id"] = p.organization_id ? json::Ordered(*p.organization_id) : json::Ordered(nullptr);
  j["purge_cadence"] = p.purge_cadence;
  j["retain_tags"] = p.retain_tags;
  j["filter_secrets"] = p.filter_secrets;
  return json::dump(j);
}

}  // namespace korvanta::db
