#pragma once
// The stored forms of tag data: a clip's tag list as JSON array text, and a
// tag colour with its leading "#". Pure; nothing here fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanta::clips {

// Compact JSON array text of the names ("[\"work\",\"home\"]"); none for an empty list.
std::optional<std::string> tags_to_json(const std::vector<std::string>& names);

// The trimmed colour, with "#" put in front when it does not start with one.
std::string normalize_tag_color(std::string_view color);

// A clip's tag list from its stored text, read as the page reads it: the text
// trimmed of blanks (space, tab, line breaks, form feed, vertical tab); the
// string elements of it when it is one JSON array, else of it without any
// backslash (the older form `[\"work\"]`) when that is one; else, as for NULL,
// empty.
std::vector<std::string> read_tag_list(const std::optional<std::string>& stored);

// The list as the tags column stores it: tags_to_json, and "[]" when empty.
std::string stored_tag_list(const std::vector<std::string>& names);

}  // namespace korvanta::clips
