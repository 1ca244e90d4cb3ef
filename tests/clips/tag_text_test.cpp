// The stored forms of tag lists and colours, the edit hash and the search pattern.
#include <gtest/gtest.h>

#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/clips/edit_hash.hpp"
#include "korvanta/clips/tag_text.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips {
namespace {

using Names = std::vector<std::string>;

TEST(TagsToJson, WritesCompactArraysWithTheStoredEscapes) {
  struct Case {
    Names names;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases{
      {.names = {}, .text = std::nullopt},
      {.names = {"work"}, .text = R"(["work"])"},
      {.names = {"work", "home"}, .text = R"(["work","home"])"},
      {.names = {"work", "work"}, .text = R"(["work","work"])"},
      {.names = {""}, .text = R"([""])"},
      {.names = {"a\"b\\c"}, .text = R"(["a\"b\\c"])"},
      {.names = {"\b\t\n\f\r"}, .text = R"(["\b\t\n\f\r"])"},
      {.names = {std::string("x\x1f\x01y")}, .text = R"(["x\u001f\u0001y"])"},
      {.names = {"a/b\x7f", "Ünïcödé 🙂"}, .text = "[\"a/b\x7f\",\"Ünïcödé 🙂\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tags_to_json(c.names), c.text) << ::testing::PrintToString(c.names);
    // What is written reads back as the same list.
    if (c.text) {
      EXPECT_EQ(read_tag_list(c.text), c.names);
    }
  }
  // An empty list has two forms: no value from tags_to_json, but the text "[]" from this function.
  EXPECT_EQ(stored_tag_list({}), "[]");
}

// As the page reads it: the string elements of one JSON array, else of the text
// without its backslashes (the older escaped form), else nothing.
TEST(ReadTagList, TheStringsOfOneArrayAsItIsOrWithoutItsBackslashes) {
  // Backslashes are dropped only when the text does not parse as it stands. ["a\"b"] is valid and
  // keeps its quote; ["a\x","b"] is not, and becomes "ax" and "b". A quoted array is already a
  // valid JSON string, so it gets no second try. Elements that are not strings are skipped.
  const std::vector<std::pair<std::optional<std::string>, Names>> cases{
      {std::nullopt, {}},
      {"", {}},
      {"not json", {}},
      {"[1]", {}},
      {R"(["a",1,null,true,{"b":"c"},["d"]])", {"a"}},
      {R"([\"work\"])", {"work"}},
      {R"( [\"work\", \"home\"] )", {"work", "home"}},
      {R"(\[\"work\"\])", {"work"}},
      {R"([\"a\\\"b\"])", {}},
      {R"(["a\"b"])", {"a\"b"}},
      {R"(["a\x","b"])", {"ax", "b"}},
      {R"("[\"work\"]")", {}},
      {"\f\v[\"work\"]\v", {"work"}},
      {R"([\"work\"] x)", {}},
      {R"({"a":1})", {}},
      {R"("a")", {}},
      {R"(["a"] ["b"])", {}},
      {"[", {}},
      {std::string(1000, '[') + std::string(1000, ']'), {}},
      {"[]", {}},
      {"[ ]", {}},
      {" [ \"x\" ,\n\"y\", \"x\" ] ", {"x", "y", "x"}},
  };
  for (const auto& [stored, names] : cases) {
    // Cut to 40 characters because one row is 2000 brackets long.
    EXPECT_EQ(read_tag_list(stored), names) << stored.value_or("NULL").substr(0, 40);
  }
}

TEST(NormalizeTagColor, TrimsAndPutsTheHashInFront) {
  // A hash is added only if the trimmed text does not start with one. Neither length nor digits
  // are checked, so empty input becomes "#" and "##abc" stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  #FF0000 ", "#FF0000"},
      {"FF0000", "#FF0000"},
      {"", "#"},
      {" \t ", "#"},
      {"##abc", "##abc"},
      {"#ab", "#ab"},
      {"\t\nff0000\r\n", "#ff0000"},
      {"\u00a0abc\u3000", "#abc"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tag_color(in), out) << in;
}

TEST(EditHash, SipHash13OfTheBytesAndAnFfByte) {
  EXPECT_EQ(edit_hash("abc"), "ef09e0f4895a251d");
  EXPECT_EQ(edit_hash(""), "30406ea523c53def");
  // Leading zeros are dropped.
  EXPECT_EQ(edit_hash("note 203"), "823c8b88bd7d4f");
}

// The percent sign, underscore and backslash each get a backslash in front, so the LIKE that uses
// the pattern must have backslash as its escape character. In "%50\\%%" only the outer percent
// signs are wildcards. An empty query matches any text.
TEST(SearchPattern, QueryIsTakenLiterally) {
  EXPECT_EQ(search_pattern(""), "%%");
  EXPECT_EQ(search_pattern("abc"), "%abc%");
  EXPECT_EQ(search_pattern("50%"), "%50\\%%");
  EXPECT_EQ(search_pattern("a_c"), "%a\\_c%");
  EXPECT_EQ(search_pattern("a\\b"), "%a\\\\b%");
}

}  // namespace
}  // namespace korvanta::clips
