#pragma once
// Clip and tag records: plain values passed by value.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvanta/db/rows.hpp"
#include "korvanta/util/datetime.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::db {

// One stored clip, a row of clipboard_entries.
struct ClipboardEntry {
  std::int64_t id = 0;
  std::string content;
  std::string content_type;
  std::string content_hash;
  std::string source_app;
  std::string source_window;
  UtcDateTime timestamp;
  UtcDateTime created_at;
  std::optional<std::string> tags;  // JSON array of tag names, held as text
  bool is_pinned = false;
  std::optional<std::string> organization_id;
};

// A clip about to be stored.
struct NewClipboardEntry {
  std::string content;
  std::string content_type;
  std::string content_hash;
  std::string source_app;
  std::string source_window;
  UtcDateTime timestamp;
  std::optional<std::string> tags;
  std::optional<std::string> organization_id;
};

struct Tag {
  std::int64_t id = 0;
  std::string organization_id;
  std::string name;
  std::string color;
  UtcDateTime created_at;
  UtcDateTime updated_at;
};

struct TagUsage {
  std::int64_t tag_id = 0;
  std::string tag_name;
  std::int64_t usage_count = 0;
  std::optional<UtcDateTime> last_used_at;
};

DbResult<ClipboardEntry> clipboard_entry_from_row(const Row& row);
DbResult<Tag> tag_from_row(const Row& row);

// JSON text in field order (compact).
std::string clipboard_entry_to_json(const ClipboardEntry& e);
std::string tag_to_json(const Tag& t);
// How a list writes its texts: whole, or as the previews of with_text_previews
// (clip_previews.hpp), each clip then with "content_length" (the whole text's
// UTF-8 bytes) and "content_cut" (whether "content" is a part of it).
enum class ListedTexts { whole, previews };
// The JSON array of the clips of a result, in row order.
DbResult<std::string> clipboard_entries_json_from_rows(const Rows& rows, ListedTexts texts = ListedTexts::whole);
// A JSON array of record texts.
std::string tags_to_json_array(const std::vector<Tag>& tags);

// Generic JSON objects (keys sorted).
json::Value clipboard_entry_to_json_value(const ClipboardEntry& e);
json::Value tag_usage_to_json_value(const TagUsage& u);

std::vector<TagUsage> tags_to_usage(const std::vector<Tag>& tags);
inline std::vector<Tag> tags_for_reply(std::vector<Tag> tags) { return tags; }

// A date-time as a JSON string value (RFC 3339, UTC, "Z").
json::Value datetime_json(const UtcDateTime& t);

}  // namespace korvanta::db
