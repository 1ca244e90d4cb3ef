#include "korvanta/clips/tag_text.hpp"

#include "korvanta/commands/args.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::clips {

std::optional<std::string> tags_to_json(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  // The JSON writer's escapes are the stored form: \" \\ \b \t \n \f \r, other
  // controls as \u00xx, everything else (U+007F, "/", non-ASCII) as itself.
  json::Value array = json::Value::array();
  for (const auto& n : names) array.push_back(n);
  return json::dump(array);
}

std::string normalize_tag_color(std::string_view color) {
  const std::string_view trimmed = text::trim(color);
  if (!trimmed.empty() && trimmed.front() == '#') return std::string(trimmed);
  return "#" + std::string(trimmed);
}

std::vector<std::string> read_tag_list(const std::optional<std::string>& stored) {
  // Deeply nested text is not a list of names either, and is never parsed.
  if (!stored || !commands::json_nesting_within(*stored)) return {};
  const auto parsed = json::Value::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<std::string> names;
  names.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
    names.push_back(element.get<std::string>());
  }
  return names;
}

std::string stored_tag_list(const std::vector<std::string>& names) { return tags_to_json(names).value_or("[]"); }

}  // namespace korvanta::clips
