#include "korvanta/db/records.hpp"

#include <algorithm>
#include <string_view>

#include "try.hpp"

namespace korvanta::db {
namespace {

template <class Json>
Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <class Json>
void fill_entry(Json& j, const ClipboardEntry& e) {
  j["id"] = e.id;
  j["content"] = e.content;
  j["content_type"] = e.content_type;
  j["content_hash"] = e.content_hash;
  j["source_app"] = e.source_app;
  j["source_window"] = e.source_window;
  j["timestamp"] = to_rfc3339(e.timestamp);
  j["created_at"] = to_rfc3339(e.created_at);
  j["tags"] = nullable<Json>(e.tags);
  j["is_pinned"] = e.is_pinned;
  j["organization_id"] = nullable<Json>(e.organization_id);
}

// A JSON string as the library writes it. Printable ASCII without quote or
// backslash (most clip text) needs no escaping and is copied as it is; any other
// text takes the library's escaping (control characters, non-ASCII, invalid UTF-8).
void append_json_string(std::string& out, std::string_view s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) {
    out += json::dump(json::Value(std::string(s)));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void append_json_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_json_string(out, *s);
  } else {
    out += "null";
  }
}

template <class T, class F>
std::string json_array_of(const std::vector<T>& items, F to_text) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    out += to_text(items[i]);
  }
  out += ']';
  return out;
}

}  // namespace

DbResult<ClipboardEntry> clipboard_entry_from_row(const Row& row) {
  KV_TRY(id, row.int64("id"));
  KV_TRY(content, row.text("content"));
  KV_TRY(content_type, row.text("content_type"));
  KV_TRY(content_hash, row.text("content_hash"));
  KV_TRY(source_app, row.text("source_app"));
  KV_TRY(source_window, row.text("source_window"));
  KV_TRY(timestamp, row.datetime("timestamp"));
  KV_TRY(created_at, row.datetime("created_at"));
  KV_TRY(tags, row.optional_text("tags"));
  KV_TRY(is_pinned, row.boolean("is_pinned"));
  KV_TRY(organization_id, row.optional_text("organization_id"));
  return ClipboardEntry{id,
                        std::move(content),
                        std::move(content_type),
                        std::move(content_hash),
                        std::move(source_app),
                        std::move(source_window),
                        timestamp,
                        created_at,
                        std::move(tags),
                        is_pinned,
                        std::move(organization_id)};
}

DbResult<Tag> tag_from_row(const Row& row) {
  KV_TRY(id, row.int64("id"));
  KV_TRY(organization_id, row.text("organization_id"));
  KV_TRY(name, row.text("name"));
  KV_TRY(color, row.text("color"));
  KV_TRY(created_at, row.datetime("created_at"));
  KV_TRY(updated_at, row.datetime("updated_at"));
  return Tag{id, std::move(organization_id), std::move(name), std::move(color), created_at, updated_at};
}

// Written field by field, in record order, without building a JSON tree first:
// lists of clips are the largest and most frequent replies.
std::string clipboard_entry_to_json(const ClipboardEntry& e) {
  std::string out;
  out.reserve(e.content.size() + 320);
  out += "{\"id\":";
  out += std::to_string(e.id);
  out += ",\"content\":";
  append_json_string(out, e.content);
  out += ",\"content_type\":";
  append_json_string(out, e.content_type);
  out += ",\"content_hash\":";
  append_json_string(out, e.content_hash);
  out += ",\"source_app\":";
  append_json_string(out, e.source_app);
  out += ",\"source_window\":";
  append_json_string(out, e.source_window);
  out += ",\"timestamp\":";
  append_json_string(out, to_rfc3339(e.timestamp));
  out += ",\"created_at\":";
  append_json_string(out, to_rfc3339(e.created_at));
  out += ",\"tags\":";
  append_json_or_null(out, e.tags);
  out += ",\"is_pinned\":";
  out += e.is_pinned ? "true" : "false";
  out += ",\"organization_id\":";
  append_json_or_null(out, e.organization_id);
  out += '}';
  return out;
}

json::Value clipboard_entry_to_json_value(const ClipboardEntry& e) {
  json::Value j = json::Value::object();
  fill_entry(j, e);
  return j;
}

std::string tag_to_json(const Tag& t) {
  json::Ordered j = json::Ordered::object();
  j["id"] = t.id;
  j["organization_id"] = t.organization_id;
  j["name"] = t.name;
  j["color"] = t.color;
  j["created_at"] = to_rfc3339(t.created_at);
  j["updated_at"] = to_rfc3339(t.updated_at);
  return json::dump(j);
}

std::string clipboard_entries_to_json(const std::vector<ClipboardEntry>& entries) {
  return json_array_of(entries, clipboard_entry_to_json);
}

std::string tags_to_json_array(const std::vector<Tag>& tags) { return json_array_of(tags, tag_to_json); }

json::Value tag_usage_to_json_value(const TagUsage& u) {
  json::Value j = json::Value::object();
  j["tag_id"] = u.tag_id;
  j["tag_name"] = u.tag_name;
  j["usage_count"] = u.usage_count;
  j["last_used_at"] = u.last_used_at ? json::Value(to_rfc3339(*u.last_used_at)) : json::Value(nullptr);
  return j;
}

std::vector<TagUsage> tags_to_usage(const std::vector<Tag>& tags) {
  std::vector<TagUsage> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(TagUsage{t.id, t.name, 0, std::nullopt});
  return out;
}

json::Value datetime_json(const UtcDateTime& t) { return json::Value(to_rfc3339(t)); }

}  // namespace korvanta::db
