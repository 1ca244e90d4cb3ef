#include "korvanta/db/tags_repository.hpp"

#include "row_helpers.hpp"

namespace korvanta::db {

DbResult<bool> tag_name_exists(DbPool& pool, const std::string& organization_id, const std::string& name) {
  Query q("SELECT COUNT(*) as count FROM tags WHERE organization_id = $1 AND LOWER(name) = LOWER($2)");
  q.bind(organization_id).bind(name);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(DbError::row_not_found());
  auto count = (*rows)[0].int64("count");
  if (!count) return count.failure();
  return *count > 0;
}

DbResult<std::vector<Tag>> get_tags_by_organization(DbPool& pool, const std::string& organization_id) {
  Query q(
      "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
      "WHERE organization_id = $1 ORDER BY name ASC");
  q.bind(organization_id);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  return detail::decode_all(*rows, tag_from_row);
}

DbResult<std::optional<Tag>> get_tag_by_id(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  Query q(
      "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
      "WHERE id = $1 AND organization_id = $2");
  q.bind(id).bind(organization_id);
  return detail::decode_first(pool.fetch(q), tag_from_row);
}

}  // namespace korvanta::db
