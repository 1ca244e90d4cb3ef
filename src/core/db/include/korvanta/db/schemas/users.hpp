#pragma once
// User records and the purge cadence.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/db/query.hpp"
#include "korvanta/db/rows.hpp"
#include "korvanta/util/datetime.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::db {

// Ordinal order is the order shown to the user.
enum class PurgeCadence { Never = 0, Every24Hours = 1, Every3Days = 2, EveryWeek = 3, EveryMonth = 4 };

inline constexpr std::array<PurgeCadence, 5> kAllPurgeCadences = {PurgeCadence::Never, PurgeCadence::Every24Hours,
                                                                  PurgeCadence::Every3Days, PurgeCadence::EveryWeek,
                                                                  PurgeCadence::EveryMonth};

// Name of the server enum type that stores the cadence.
inline constexpr std::string_view kPurgeCadenceType = "purge_cadence";

std::string_view purge_cadence_db_label(PurgeCadence c);
std::string_view purge_cadence_display(PurgeCadence c);
// Exact, case-sensitive matches only.
Result<PurgeCadence> purge_cadence_from_db_label(std::string_view label);
Result<PurgeCadence> purge_cadence_from_display(std::string_view display);
// Appends the label as a value of the server type purge_cadence.
void bind_purge_cadence(Query& query, PurgeCadence c);
DbResult<PurgeCadence> try_get_purge_cadence(const Row& row, std::string_view column);

struct User {
  std::int64_t id = 0;
  std::string firebase_uid;
  std::string email;
  std::optional<std::string> display_name;
  UtcDateTime created_at;
  std::optional<std::string> organization_id;
  PurgeCadence purge_cadence = PurgeCadence::Every24Hours;
  bool retain_tags = false;
  bool filter_secrets = false;
};

struct NewUser {
  std::string firebase_uid;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> organization_id;
};

struct UserProfile {
  std::int64_t id = 0;
  std::string firebase_uid;
  std::string email;
  std::optional<std::string> display_name;
  UtcDateTime created_at;
  std::optional<std::string> organization_id;
  std::string purge_cadence;  // display string
  bool retain_tags = false;
  bool filter_secrets = false;
};

DbResult<User> user_from_row(const Row& row);
UserProfile user_to_profile(const User& user);
std::string user_profile_to_json(const UserProfile& profile);

}  // namespace korvanta::db
