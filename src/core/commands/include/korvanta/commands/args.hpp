#pragma once
// Reading the arguments of a command from its JSON argument object.
//
// Every reader fails with "invalid args `{key}` for command `{command}`: {reason}".
// Reason for a missing key (or an argument object that is not an object):
// "command {command} missing required key {key}"; for a value of the wrong JSON
// type or out of range, a type error in the JSON reader's style, e.g.
// "invalid type: string \"10\", expected i64" or "invalid value: integer `4294967296`, expected i32".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/util/json.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::commands {

class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::int32_t> i32(std::string_view key) const;
  // Absent key or null: none (the body applies its default).
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  // Any JSON number, as a 64-bit float.
  Result<double> number(std::string_view key) const;
  // Any JSON value, null included; only an absent key fails.
  Result<json::Value> any(std::string_view key) const;

 private:
  const json::Value* find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const json::Value& object_;
};

// How deep a call's argument text may nest arrays and objects. Copying and
// printing a JSON value recurse once per level, so deeper text from a page
// could run a thread out of stack; it is refused before it is parsed.
inline constexpr std::size_t MAX_ARGUMENT_NESTING = 128;

// Whether no array or object in the JSON text lies deeper than max_depth levels
// (brackets inside strings do not count). Says nothing about the text being JSON.
bool json_nesting_within(std::string_view text, std::size_t max_depth = MAX_ARGUMENT_NESTING);

// What every entry point (the desktop bridge, the test host) answers a call it
// cannot read: one text each, so tests check what the page really sees.
inline constexpr std::string_view MALFORMED_CALL_TEXT = "Malformed command call";
// "Arguments nest deeper than 128 levels"
std::string arguments_too_deep_text();

// The JSON reader's name of a value in a type error: `string "10"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe_json_value(const json::Value& v);

}  // namespace korvanta::commands
