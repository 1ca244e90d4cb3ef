#pragma once
// Reads one JSON object into a fixed set of named fields, with strict rules:
// keys match by exact name, unknown keys are skipped, a known key given twice
// is refused, a missing required key is refused (the first missing one in field
// order is named), and integers are accepted only as non-negative JSON integers.
// Error texts follow the wording of a serde-style reader ("missing field `aud`",
// "invalid type: sequence, expected a string", ...).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::auth {

enum class FieldKind {
  required_string,   // JSON string
  optional_string,   // JSON string or null
  required_u64,      // non-negative JSON integer
  required_variant,  // JSON string, one of FieldSpec::variants
  skipped,           // any JSON value; only its uniqueness is checked
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  std::span<const std::string_view> variants = {};
};

struct FieldValue {
  bool present = false;             // the key was given (null included)
  std::optional<std::string> text;  // string kinds: the value (none for null)
  std::uint64_t number = 0;         // required_u64
};

// `expected` names the whole record in type errors, e.g. "struct FirebaseClaims".
// Answers one FieldValue per spec, in spec order.
Result<std::vector<FieldValue>> read_json_struct(std::string_view json, std::string_view expected,
                                                 std::span<const FieldSpec> fields);

}  // namespace korvanta::auth
