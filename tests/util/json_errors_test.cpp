// The one way JSON readers name an unexpected value in their errors.
#include "korvanta/util/json_errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvanta::json {
namespace {

TEST(JsonErrors, FloatsReadInPlainDecimalWithAPoint) {
  struct Case {
    double value;
    std::string text;
  };
  // A whole number still gets ".0" to read as floating point, and exponents are written out: 1e-7
  // becomes seven decimals. Infinity and NaN have no digits, so they get words without a point.
  const std::vector<Case> cases = {
      {1.5, "floating point `1.5`"},
      {2.0, "floating point `2.0`"},
      {-0.25, "floating point `-0.25`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {1e-7, "floating point `0.0000001`"},
      {0.1, "floating point `0.1`"},
      {std::numeric_limits<double>::infinity(), "floating point `inf`"},
      {std::nan(""), "floating point `NaN`"},
  };
  for (const auto& c : cases) EXPECT_EQ(unexpected_float(c.value), c.text);
}

TEST(JsonErrors, EveryKindOfValueHasOneName) {
  struct Case {
    const char* json;
    std::string name;
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and must stay an integer, whereas
  // 1e3 counts as floating point because of its exponent. Strings are escaped again for the
  // message; maps and sequences are named without their contents.
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1e3", "floating point `1000.0`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"{}", "map"},
      {"[1]", "sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(Value::parse(c.json)), c.name) << c.json;
  // Both builders take a finished description, such as describe_unexpected returns, and add only
  // the wording around it.
  EXPECT_EQ(type_error("map", "a string"), "invalid type: map, expected a string");
  EXPECT_EQ(value_error("integer `-1`", "u64"), "invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace korvanta::json
