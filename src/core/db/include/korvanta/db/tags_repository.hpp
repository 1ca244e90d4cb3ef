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

// The same reads and the tag commands' writes on a connection already taken
// (inside the caller's transaction).
DbResult<std::optional<Tag>> get_tag_by_id(PooledConnection& conn, std::int64_t id, const std::string& organization_id);
// Whether a tag of the organization other than `except_id` (when given) has the
// name, letter case ignored.
DbResult<bool> tag_name_taken(PooledConnection& conn, const std::string& organization_id, const std::string& name,
                              std::optional<std::int64_t> except_id);
// Serialises the duplicate test and the write of one name of one organization
// until the transaction ends.
DbResult<void> lock_tag_name(PooledConnection& conn, const std::string& organization_id, const std::string& name);
DbResult<Tag> insert_tag(PooledConnection& conn, const std::string& organization_id, const std::string& name,
                         const std::string& color);
// None when the organization has no tag of that id.
DbResult<std::optional<Tag>> update_tag_row(PooledConnection& conn, std::int64_t id, const std::string& organization_id,
                                            const std::string& name, const std::string& color);
// Rows removed.
DbResult<std::uint64_t> delete_tag_row(DbPool& pool, std::int64_t id, const std::string& organization_id);

}  // namespace korvanta::db
