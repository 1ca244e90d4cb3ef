// Argument readers: every kind against every JSON value type.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "korvanta/commands/args.hpp"

namespace korvanta::commands {
namespace {

// Names a reader as data, so one table can drive readers that have different return types.
enum class ArgKind { string, i64, i32, opt_i64, opt_i32, opt_string, boolean, opt_boolean, number, any };

// What the reader gives, as text: "ok:<value>", "none" or "err:<message>".
std::string read_as_text(ArgKind kind, const json::Value& args) {
  // The command name is fixed to "cmd" because it appears in every error text that the table
  // expects.
  const Args a("cmd", args);
  // Tests the result before unwrapping it, so a render function only ever gets a value. The prefix
  // keeps an error apart from a string value with the same words.
  auto show = [](const auto& r, auto render) -> std::string {
    if (!r) return "err:" + r.error();
    return render(*r);
  };
  auto num = [](auto v) { return "ok:" + std::to_string(v); };
  // The branch is chosen at compile time because std::to_string has no overload for std::string;
  // with a plain if, the string case would not compile.
  auto opt = [](const auto& v) -> std::string {
    if (!v) return "none";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return "ok:" + *v;
    } else {
      return "ok:" + std::to_string(*v);
    }
  };
  switch (kind) {
    case ArgKind::string:
      return show(a.string("k"), [](const std::string& s) { return "ok:" + s; });
    case ArgKind::i64:
      return show(a.i64("k"), num);
    case ArgKind::i32:
      return show(a.i32("k"), num);
    case ArgKind::opt_i64:
      return show(a.optional_i64("k"), opt);
    case ArgKind::opt_i32:
      return show(a.optional_i32("k"), opt);
    case ArgKind::opt_string:
      return show(a.optional_string("k"), opt);
    case ArgKind::boolean:
      return show(a.boolean("k"), [](bool b) { return std::string(b ? "ok:true" : "ok:false"); });
    case ArgKind::opt_boolean:
      // The shared opt helper would print true as "1", so booleans get a renderer of their own.
      return show(a.optional_boolean("k"), [](std::optional<bool> b) -> std::string {
        if (!b) return "none";
        return *b ? "ok:true" : "ok:false";
      });
    case ArgKind::number:
      // std::to_string writes six decimals, which is why the table expects 500 as "ok:500.000000".
      return show(a.number("k"), [](double d) {
        std::string s = std::to_string(d);
        return "ok:" + s;
      });
    case ArgKind::any:
      // Dumping a json::Value sorts its keys, so {"b":1,"a":[2]} comes back with "a" first.
      return show(a.any("k"), [](const json::Value& v) { return "ok:" + v.dump(); });
  }
  // Reached only by a value outside the enum; it gives every path a return.
  return "?";
}

// Required readers tell a missing key from a null: the first gives this message, the second a type
// error. Only the any reader accepts null as a value, and the optional readers answer "none" for
// both.
const std::string kMissing = "err:invalid args `k` for command `cmd`: command cmd missing required key k";
// The found text holds the JSON type and, for scalars other than null, the value as well, as in:
// string "10". Arrays and objects are reported only as "sequence" and "map".
std::string type_err(const std::string& found, const std::string& expected) {
  return "err:invalid args `k` for command `cmd`: invalid type: " + found + ", expected " + expected;
}
// For an integer that does not fit the target type, such as 2147483648 read as i32. A number with
// a fraction or exponent is a type error instead, even when it is whole, like 2.0.
std::string range_err(const std::string& n, const std::string& expected) {
  return "err:invalid args `k` for command `cmd`: invalid value: integer `" + n + "`, expected " + expected;
}

// One row of the table. The args pointer refers to a string literal, so it stays valid until the
// tests run, long after the table is built.
struct Case {
  ArgKind kind;
  const char* args;  // the argument object as JSON text
  std::string expected;
};

// Empty because the parameter carries all the data. Each row becomes a test of its own, so one
// failure does not hide the rest.
class ArgKindTable : public ::testing::TestWithParam<Case> {};

TEST_P(ArgKindTable, ReadsOrRefuses) {
  const Case& c = GetParam();
  EXPECT_EQ(read_as_text(c.kind, json::Value::parse(c.args)), c.expected) << c.args;
}

// The integer rows sit on both sides of each limit: 9223372036854775807 is read as i64 and one
// more is a range error. Nothing is converted between types: "10" is no integer, 1 is no boolean,
// and 1e3 counts as floating point. Only the number reader takes integers and fractions alike. The
// last rows pass an array, a string and null as the whole argument object, and the readers treat
// these as having no keys.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgKindTable,
    ::testing::Values(
        // string
        Case{ArgKind::string, R"({"k":"abc"})", "ok:abc"}, Case{ArgKind::string, R"({})", kMissing},
        Case{ArgKind::string, R"({"k":null})", type_err("null", "a string")},
        Case{ArgKind::string, R"({"k":5})", type_err("integer `5`", "a string")},
        Case{ArgKind::string, R"({"k":true})", type_err("boolean `true`", "a string")},
        Case{ArgKind::string, R"({"k":[1]})", type_err("sequence", "a string")},
        Case{ArgKind::string, R"({"k":{"a":1}})", type_err("map", "a string")},
        // i64
        Case{ArgKind::i64, R"({"k":-9223372036854775808})", "ok:-9223372036854775808"},
        Case{ArgKind::i64, R"({"k":9223372036854775807})", "ok:9223372036854775807"},
        Case{ArgKind::i64, R"({"k":9223372036854775808})", range_err("9223372036854775808", "i64")},
        Case{ArgKind::i64, R"({"k":"10"})", type_err("string \"10\"", "i64")},
        Case{ArgKind::i64, R"({"k":1.5})", type_err("floating point `1.5`", "i64")},
        Case{ArgKind::i64, R"({"k":2.0})", type_err("floating point `2.0`", "i64")},
        Case{ArgKind::i64, R"({"k":1e3})", type_err("floating point `1000.0`", "i64")},
        Case{ArgKind::i64, R"({"k":18446744073709551615})", range_err("18446744073709551615", "i64")},
        Case{ArgKind::i32, R"({"k":18446744073709551615})", range_err("18446744073709551615", "i32")},
        Case{ArgKind::opt_i32, R"({"k":1.0})", type_err("floating point `1.0`", "i32")},
        Case{ArgKind::i64, R"({"k":null})", type_err("null", "i64")}, Case{ArgKind::i64, R"({})", kMissing},
        // i32
        Case{ArgKind::i32, R"({"k":2147483647})", "ok:2147483647"},
        Case{ArgKind::i32, R"({"k":-2147483648})", "ok:-2147483648"},
        Case{ArgKind::i32, R"({"k":2147483648})", range_err("2147483648", "i32")},
        Case{ArgKind::i32, R"({"k":-2147483649})", range_err("-2147483649", "i32")},
        Case{ArgKind::i32, R"({"k":"5"})", type_err("string \"5\"", "i32")},
        Case{ArgKind::i32, R"({"k":false})", type_err("boolean `false`", "i32")},
        // optional i64 / i32
        Case{ArgKind::opt_i64, R"({})", "none"}, Case{ArgKind::opt_i64, R"({"k":null})", "none"},
        Case{ArgKind::opt_i64, R"({"k":10})", "ok:10"},
        Case{ArgKind::opt_i64, R"({"k":"10"})", type_err("string \"10\"", "i64")},
        Case{ArgKind::opt_i32, R"({"k":null})", "none"}, Case{ArgKind::opt_i32, R"({"k":-3})", "ok:-3"},
        Case{ArgKind::opt_i32, R"({"k":4294967296})", range_err("4294967296", "i32")},
        Case{ArgKind::opt_i32, R"({"k":0.5})", type_err("floating point `0.5`", "i32")},
        // optional string
        Case{ArgKind::opt_string, R"({})", "none"}, Case{ArgKind::opt_string, R"({"k":null})", "none"},
        Case{ArgKind::opt_string, R"({"k":"red"})", "ok:red"},
        Case{ArgKind::opt_string, R"({"k":1})", type_err("integer `1`", "a string")},
        // boolean
        Case{ArgKind::boolean, R"({"k":true})", "ok:true"}, Case{ArgKind::boolean, R"({"k":false})", "ok:false"},
        Case{ArgKind::boolean, R"({"k":1})", type_err("integer `1`", "a boolean")},
        // optional boolean
        Case{ArgKind::opt_boolean, R"({})", "none"}, Case{ArgKind::opt_boolean, R"({"k":null})", "none"},
        Case{ArgKind::opt_boolean, R"({"k":true})", "ok:true"},
        Case{ArgKind::opt_boolean, R"({"k":false})", "ok:false"},
        Case{ArgKind::opt_boolean, R"({"k":"true"})", type_err("string \"true\"", "a boolean")},
        Case{ArgKind::boolean, R"({"k":"true"})", type_err("string \"true\"", "a boolean")},
        Case{ArgKind::boolean, R"({"k":null})", type_err("null", "a boolean")},
        Case{ArgKind::boolean, R"({})", kMissing},
        // number
        Case{ArgKind::number, R"({"k":500})", "ok:500.000000"}, Case{ArgKind::number, R"({"k":2.5})", "ok:2.500000"},
        Case{ArgKind::number, R"({"k":-1e3})", "ok:-1000.000000"},
        Case{ArgKind::number, R"({"k":"500"})", type_err("string \"500\"", "f64")},
        Case{ArgKind::number, R"({"k":null})", type_err("null", "f64")},
        // any
        Case{ArgKind::any, R"({"k":null})", "ok:null"},
        Case{ArgKind::any, R"({"k":{"b":1,"a":[2]}})", R"(ok:{"a":[2],"b":1})"}, Case{ArgKind::any, R"({})", kMissing},
        // an argument object that is not an object has no keys
        Case{ArgKind::string, R"([1,2])", kMissing}, Case{ArgKind::opt_i64, R"("x")", "none"},
        Case{ArgKind::boolean, R"(null)", kMissing}));

TEST(ArgsTest, KeysAreMatchedExactly) {
  const auto args = json::Value::parse(R"({"Limit":5,"limit ":6})");
  // Neither "Limit" nor "limit " is the key asked for. An absent optional key is a success without
  // a value, so the result and the optional inside it are checked separately.
  auto r = Args("get_my_entries", args).optional_i64("limit");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(ArgsTest, ErrorNamesKeyAndCommand) {
  const auto args = json::Value::parse(R"({"limit":"10"})");
  // Uses a real key and command name, unlike the table, to show that both names in the message
  // come from the call.
  auto r = Args("get_my_entries", args).optional_i64("limit");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "invalid args `limit` for command `get_my_entries`: invalid type: string \"10\", expected i64");
}

// The limit is the deepest nesting still allowed, so a text whose depth equals it is within.
struct NestingCase {
  std::string text;
  std::size_t limit;
  bool within;
};

class NestingTable : public ::testing::TestWithParam<NestingCase> {};

// Square and curly brackets count towards the same depth, and the function works on raw text,
// before any JSON is parsed.
TEST_P(NestingTable, CountsBracketsOutsideStrings) {
  const auto& c = GetParam();
  EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text;
}

// Depth is what counts, not the number of brackets: "[[],[],[]]" is 2 deep. An escaped quote does
// not end a string, so the brackets after it are ignored, but in "\\" the second quote does end it
// and the brackets that follow reach depth 3. Exactly 128 levels pass MAX_ARGUMENT_NESTING and 129
// do not. Malformed text is not refused: "]]]][" is within 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, NestingTable,
    ::testing::Values(NestingCase{"{}", 1, true}, NestingCase{"{\"a\":[1]}", 1, false},
                      NestingCase{"{\"a\":[1]}", 2, true}, NestingCase{"[[],[],[]]", 2, true},
                      NestingCase{"{\"a\":\"[[[[\"}", 1, true}, NestingCase{R"({"a":"\"[[["})", 1, true},
                      NestingCase{R"({"a":"\\","b":[[1]]})", 2, false},
                      NestingCase{std::string(128, '[') + std::string(128, ']'), MAX_ARGUMENT_NESTING, true},
                      NestingCase{std::string(129, '[') + std::string(129, ']'), MAX_ARGUMENT_NESTING, false},
                      NestingCase{"]]]][", 1, true}, NestingCase{"", 0, true}));

}  // namespace
}  // namespace korvanta::commands
