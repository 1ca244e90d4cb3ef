#pragma once
// The texts of JSON type and value errors, shared by every reader of JSON
// input: "invalid type: floating point `1.5`, expected i32".
#include <cstdint>
#include <string>
#include <string_view>

#include "korvanta/util/json.hpp"

namespace korvanta::json {

// How an unexpected value is named: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "map", "sequence", "byte array".
std::string unexpected_boolean(bool v);
std::string unexpected_integer(std::int64_t v);
std::string unexpected_integer(std::uint64_t v);
// Shortest round-trip digits in plain decimal notation, always with a decimal point.
std::string unexpected_float(double v);
std::string unexpected_string(std::string_view v);
std::string describe_unexpected(const Value& v);

// "invalid type: {unexpected}, expected {expected}"
std::string type_error(std::string_view unexpected, std::string_view expected);
// "invalid value: {unexpected}, expected {expected}"
std::string value_error(std::string_view unexpected, std::string_view expected);

}  // namespace korvanta::json
