/*
 * Turns result rows into clip and tag records, and records into JSON. The from_row functions read
 * columns by name and pass on a column's failure. Clips have two JSON paths: text appended
 * straight to a string for replies, and a json::Value tree for callers that go on working with it.
 * Both must keep the same keys and null rules. Lists of clips go from rows to text one row at a
 * time, while tags are written from records already decoded.
 */
#include "korvanta/db/records.hpp"

#include <string_view>

#include "korvanta/util/unicode.hpp"
#include "try.hpp"

namespace korvanta::db {
namespace {

// A missing value becomes JSON null, which keeps it apart from an empty string.
template <class Json>
Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Keep the keys in step with append_clipboard_entry_json, which writes the same record as text.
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

// A JSON string exactly as the library writes it, appended in place: quote,
// backslash and control characters escaped, other text (UTF-8 included) as it
// is. Text that is not UTF-8 takes the library's own replacement.
void append_json_string(std::string& out, std::string_view s) {
  if (!unicode::is_valid_utf8(s)) {
    out += json::dump(json::Value(std::string(s)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and would count as a control
    // character below.
    const auto u = static_cast<unsigned char>(s[i]);
    if (u >= 0x20 && u != '"' && u != '\\') continue;
    // Plain text is copied in runs, not byte by byte. For a"b the quote at index 1 first flushes
    // a, plain_from becomes 2, the escape is added, and b is copied after the loop.
    out.append(s, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (u) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.append(s, plain_from, s.size() - plain_from);
  out += '"';
}

void append_json_datetime(std::string& out, const UtcDateTime& t) {
  out += '"';
  append_rfc3339(out, t);
  out += '"';
}

void append_json_or_null(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    append_json_string(out, *s);
  } else {
    out += "null";
  }
}

// The closing brace must stay the last byte written, because clipboard_entries_json_from_rows
// removes it to add more keys. Keys and punctuation are literals, so only the string values need
// escaping.
void append_clipboard_entry_json(std::string& out, const ClipboardEntry& e) {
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
  append_json_datetime(out, e.timestamp);
  out += ",\"created_at\":";
  append_json_datetime(out, e.created_at);
  out += ",\"tags\":";
  append_json_or_null(out, e.tags);
  out += ",\"is_pinned\":";
  out += e.is_pinned ? "true" : "false";
  out += ",\"organization_id\":";
  append_json_or_null(out, e.organization_id);
  out += '}';
}

// The JSON of one clip beyond the bytes of its values: keys, quotes, two
// date-times as text, with room left for escapes and a reply's envelope.
constexpr std::size_t kJsonBytesPerClip = 256;

// to_text must return finished JSON, as its result is not escaped again. An empty list gives [].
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

// The query must select all these column names. Only tags and organization_id are read as
// optional.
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
  // The values are matched to fields by position. Five texts stand in a row, so swapping two of
  // them would still compile and put the data in the wrong fields.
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
  // Only a starting size: content is usually the long part, and the string still grows if the
  // other texts or the escapes need more.
  out.reserve(e.content.size() + kJsonBytesPerClip);
  append_clipboard_entry_json(out, e);
  return out;
}

// One buffer sized from the received values, each row decoded and written in
// turn: no list of records and no copy of the text beside it.
DbResult<std::string> clipboard_entries_json_from_rows(const Rows& rows, ListedTexts texts) {
  std::string out;
  // For 10 rows holding 5,000 bytes this reserves 5,000 + 2,560 + 256 = 7,816 bytes. The last 256
  // cover the brackets and whatever a caller adds around the list.
  out.reserve(rows.value_bytes() + rows.size() * kJsonBytesPerClip + kJsonBytesPerClip);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto entry = clipboard_entry_from_row(rows[i]);
    // One bad row fails the whole call; the text built so far is dropped and no partial list is
    // returned.
    if (!entry) return entry.failure();
    if (i != 0) out += ',';
    append_clipboard_entry_json(out, *entry);
    if (texts == ListedTexts::previews) {
      // Previews need two more columns in the query. They are read only in this mode, so other
      // queries can leave them out.
      KV_TRY(length, rows[i].int64("content_length"));
      KV_TRY(cut, rows[i].boolean("content_cut"));
      // Reopens the object: {...} loses its brace, gets the two keys and is closed again below.
      out.pop_back();  // the clip's closing brace
      out += ",\"content_length\":";
      out += std::to_string(length);
      out += ",\"content_cut\":";
      out += cut ? "true" : "false";
      out += '}';
    }
  }
  out += ']';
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

std::string tags_to_json_array(const std::vector<Tag>& tags) { return json_array_of(tags, tag_to_json); }

json::Value tag_usage_to_json_value(const TagUsage& u) {
  json::Value j = json::Value::object();
  j["tag_id"] = u.tag_id;
  j["tag_name"] = u.tag_name;
  j["usage_count"] = u.usage_count;
  // A tag that was never used has null here; the key itself is still present.
  j["last_used_at"] = u.last_used_at ? json::Value(to_rfc3339(*u.last_used_at)) : json::Value(nullptr);
  return j;
}

// Gives each tag a count of 0 and no last use, in the order of the input. Nothing is counted here.
std::vector<TagUsage> tags_to_usage(const std::vector<Tag>& tags) {
  std::vector<TagUsage> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(TagUsage{t.id, t.name, 0, std::nullopt});
  return out;
}

json::Value datetime_json(const UtcDateTime& t) { return json::Value(to_rfc3339(t)); }

}  // namespace korvanta::db
