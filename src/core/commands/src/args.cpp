/*
 * Reads typed values out of the arguments of one command call and words the refusal when a value
 * does not fit. Each getter looks the key up with find, checks the JSON type and only then
 * converts, so nothing is coerced from another type. Required getters refuse an absent key, while
 * the optional ones take an absent key and an explicit null alike as empty. The integer getters
 * share read_integer, whose bare reason they wrap with the key and the command name. The nesting
 * check stands apart: it scans raw text and needs no parsed value.
 */
#include "korvanta/commands/args.hpp"

#include <limits>

#include "korvanta/util/json_errors.hpp"

namespace korvanta::commands {
namespace {

// Writes `reason` only on failure; callers use it to build the full message and ignore the bare
// error in the returned result. `expected` is the type name shown in that message.
template <class Int>
Result<Int> read_integer(const json::Value& v, const char* expected, std::string& reason) {
  using Lim = std::numeric_limits<Int>;
  // Unsigned values also count as integers in the JSON library, so they are excluded here and
  // handled by the next branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<std::int64_t>();
    // The limits are widened to 64 bits before comparing. For a 32-bit target -2147483648 passes
    // and -2147483649 is refused.
    if (n >= static_cast<std::int64_t>(Lim::min()) && n <= static_cast<std::int64_t>(Lim::max())) {
      return static_cast<Int>(n);
    }
    reason = json::value_error(json::unexpected_integer(n), expected);
    return fail(reason);
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Compared as unsigned, so a value above the signed range cannot turn negative first:
    // 9223372036854775808 is refused for i64. No lower bound is needed.
    if (n <= static_cast<std::uint64_t>(Lim::max())) return static_cast<Int>(n);
    reason = json::value_error(json::unexpected_integer(n), expected);
    return fail(reason);
  }
  // Fractions, strings, booleans and null end here; a number written as 3.0 is not an integer
  // either.
  reason = json::type_error(json::describe_unexpected(v), expected);
  return fail(reason);
}

}  // namespace

std::string arguments_too_deep_text() {
  return "Arguments nest deeper than " + std::to_string(MAX_ARGUMENT_NESTING) + " levels";
}

// Counts open brackets outside strings in one pass, without checking that the text is valid JSON.
// With max_depth 2, [{"a":"[["}] reaches depth 2 and passes, while [[[ fails at its third bracket.
bool json_nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets after it are still text.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth > 0 test keeps the unsigned counter from wrapping on a stray closing bracket.
      --depth;
    }
  }
  return true;
}

std::string describe_json_value(const json::Value& v) { return json::describe_unexpected(v); }

// Returns a pointer into object_, or nullptr when the key is absent or the arguments are not an
// object. A key holding null gives a valid pointer, so the required getters report a wrong type
// for it, not a missing key.
const json::Value* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Args::error(std::string_view key, std::string_view reason) const {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return s;
}

// For key height of resize_window the whole text is: invalid args `height` for command
// `resize_window`: command resize_window missing required key height.
std::string Args::missing(std::string_view key) const {
  std::string reason = "command ";
  reason.append(command_).append(" missing required key ").append(key);
  return error(key, reason);
}

Result<std::string> Args::string(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_string()) return fail(error(key, json::type_error(json::describe_unexpected(*v), "a string")));
  return v->get<std::string>();
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  std::string reason;
  auto r = read_integer<std::int64_t>(*v, "i64", reason);
  if (!r) return fail(error(key, reason));
  return *r;
}

Result<std::int32_t> Args::i32(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  std::string reason;
  auto r = read_integer<std::int32_t>(*v, "i32", reason);
  if (!r) return fail(error(key, reason));
  return *r;
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  std::string reason;
  auto r = read_integer<std::int64_t>(*v, "i64", reason);
  if (!r) return fail(error(key, reason));
  return std::optional<std::int64_t>(*r);
}

Result<std::optional<std::int32_t>> Args::optional_i32(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::int32_t>{};
  std::string reason;
  auto r = read_integer<std::int32_t>(*v, "i32", reason);
  if (!r) return fail(error(key, reason));
  return std::optional<std::int32_t>(*r);
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(error(key, json::type_error(json::describe_unexpected(*v), "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_boolean()) return fail(error(key, json::type_error(json::describe_unexpected(*v), "a boolean")));
  return v->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(error(key, json::type_error(json::describe_unexpected(*v), "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

// Accepts integers as well as fractions; an integer beyond 2^53 may lose its last digits in the
// double.
Result<double> Args::number(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  if (!v->is_number()) return fail(error(key, json::type_error(json::describe_unexpected(*v), "f64")));
  return v->get<double>();
}

// Returns a copy whatever its type; an explicit null counts as present.
Result<json::Value> Args::any(std::string_view key) const {
  const auto* v = find(key);
  if (v == nullptr) return fail(missing(key));
  return *v;
}

}  // namespace korvanta::commands
