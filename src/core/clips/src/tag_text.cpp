#include "korvanta/clips/tag_text.hpp"

#include <algorithm>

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

namespace {

// The string elements of one JSON array text; none when the text is not one.
// Deeply nested text is not a list of names either, and is never parsed.
std::optional<std::vector<std::string>> names_of(std::string_view text) {
  if (!commands::json_nesting_within(text)) return std::nullopt;
  const auto parsed = json::Value::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(parsed.size());
  for (const auto& element : parsed) {
    if (element.is_string()) names.push_back(element.get<std::string>());
  }
  return names;
}

}  // namespace

std::vector<std::string> read_tag_list(const std::optional<std::string>& stored) {
  if (!stored) return {};
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  std::string_view text = *stored;
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlank)));
  text.remove_suffix(text.size() - (text.find_last_not_of(kBlank) + 1));
  if (auto names = names_of(text)) return std::move(*names);
  // The older stored form escaped its quotes: `[\"work\"]` is read without its backslashes.
  std::string unescaped;
  unescaped.reserve(text.size());
  for (const char c : text) {
    if (c != '\\') unescaped += c;
  }
  return names_of(unescaped).value_or(std::vector<std::string>{});
}

std::string stored_tag_list(const std::vector<std::string>& names) { return tags_to_json(names).value_or("[]"); }

}  // namespace korvanta::clips
