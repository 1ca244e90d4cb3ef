#include "korvanta/db/tags_repository.hpp"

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
  std::vector<Tag> tags;
  tags.reserve(rows->size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    auto t = tag_from_row((*rows)[i]);
    if (!t) return t.failure();
    tags.push_back(std::move(*t));
  }
  return tags;
}

DbResult<std::optional<Tag>> get_tag_by_id(DbPool& pool, std::int64_t id, const std::string& organization_id) {
  Query q(
      "SELECT id, organization_id, name, color, created_at, updated_at FROM tags "
      "WHERE id = $1 AND organization_id = $2");
  q.bind(id).bind(organization_id);
  auto rows = pool.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return std::optional<Tag>{};
  auto t = tag_from_row((*rows)[0]);
  if (!t) return t.failure();
  return std::optional<Tag>(std::move(*t));
}

}  // namespace korvanta::db
