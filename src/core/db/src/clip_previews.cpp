#include "korvanta/db/clip_previews.hpp"

#include <string>

namespace korvanta::db {

// substr() reads only the slice it returns from a text kept out of line, and
// octet_length() reads a text's stored length without its bytes: a preview of
// a 20 MB text costs the preview. A text is cut when its preview is shorter in
// bytes than the whole (the preview of a text of at most `chars` characters is
// the whole text).
Query with_text_previews(const Query& listing, std::int64_t chars) {
  const std::string n = "$" + std::to_string(listing.params().size() + 1) + "::int";
  const std::string is_text = "content_type <> 'image'";
  const std::string preview = "substr(content, 1, " + n + ")";
  std::string sql = "SELECT id, CASE WHEN " + is_text + " THEN " + preview +
                    " ELSE content END AS content, content_type, content_hash, source_app, source_window, "
                    "\"timestamp\", created_at, tags, is_pinned, organization_id, "
                    "octet_length(content)::bigint AS content_length, (" +
                    is_text + " AND octet_length(content) > octet_length(" + preview + ")) AS content_cut FROM (" +
                    listing.sql() + ") listed";
  Query q = listing.with_sql(std::move(sql));
  q.bind(chars);
  return q;
}

}  // namespace korvanta::db
