#pragma once
// Reads of the tags table shared by the tag commands; each is bound to one organization.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/db/pool.hpp"
#include "korvanta/db/records.hpp"

namespace korvanta::db {

// Case-insensitive (server LOWER on both sides); the name is used as given.
DbResult<bool> tag_name_exists(DbPool& pool, const std::string& organization_id, const std::string& name);
DbResult<std::vector<Tag>> get_tags_by_organization(DbPool& pool, const std::string& organization_id);
DbResult<std::optional<Tag>> get_tag_by_id(DbPool& pool, std::int64_t id, const std::string& organization_id);

}  // namespace korvanta::db
