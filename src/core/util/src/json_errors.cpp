/*
 * Builds the wording of JSON type and value errors. describe_unexpected chooses a phrase from the
 * value's stored type, using the unexpected_ helpers where the value itself is shown, and
 * type_error or value_error joins such a phrase to what was expected. A null where text is wanted
 * thus gives "invalid type: null, expected a string".
 */
#include "korvanta/util/json_errors.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "korvanta/util/text.hpp"

namespace korvanta::json {

std::string unexpected_boolean(bool v) { return std::string("boolean `") + (v ? "true" : "false") + "`"; }

std::string unexpected_integer(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string unexpected_integer(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }

std::string unexpected_float(double v) {
  std::string digits;
  // Handled apart from the digits because "inf" has no point and would otherwise gain ".0" below.
  if (!std::isfinite(v)) {
    digits = std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  } else {
    std::array<char, 400> buf{};  // the longest fixed form of a double is about 330 characters
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    digits.assign(buf.data(), res.ptr);
    // to_chars writes a whole number without a point: 3.0 arrives as "3" and becomes "3.0", so it
    // still reads as a float.
    if (digits.find('.') == std::string::npos) digits += ".0";
  }
  return "floating point `" + digits + "`";
}

std::string unexpected_string(std::string_view v) { return "string " + text::quoted(v); }

std::string describe_unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return unexpected_boolean(v.get<bool>());
    case Value::value_t::string:
      return unexpected_string(v.get_ref<const std::string&>());
    case Value::value_t::number_integer:
      return unexpected_integer(v.get<std::int64_t>());
    // Values above the signed 64-bit maximum, such as 18446744073709551615, would come out
    // negative through the signed branch.
    case Value::value_t::number_unsigned:
      return unexpected_integer(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return unexpected_float(v.get<double>());
    case Value::value_t::object:
      return "map";
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::discarded:
      break;
  }
  return "unknown value";
}

std::string type_error(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string value_error(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

}  // namespace korvanta::json
