/*
 * Checks the exact JSON text written for database records and the generic JSON values built from
 * them. One filled clip feeds the clip tests: its directly written text is compared with a
 * literal, then, with its strings swapped for awkward ones, with what the JSON library writes for
 * the same data. The direct text keeps a fixed field order, while the generic value comes out with
 * its keys sorted. Profiles, tags and tag usage are compared as whole strings too, so a changed
 * field order, null or date format shows up as a failure.
 */
#include <gtest/gtest.h>

#include "korvanta/db/records.hpp"
#include "korvanta/db/schemas/users.hpp"

namespace korvanta::db {
namespace {

ClipboardEntry sample_clip() {
  ClipboardEntry e;
  e.id = 42;
  e.content = "say \"hi\"\n\tand é";
  e.content_type = "text";
  e.content_hash = "0123456789abcdef0123456789abcdef";
  e.source_app = "Editor";
  e.source_window = "notes - Editor";
  e.timestamp = UtcDateTime::from_civil(2024, 3, 9, 8, 30, 0);
  // The last argument is nanoseconds: 120'000'000 is 0.12 s and is expected as ".120", while the
  // timestamp above has no fraction and is expected without one.
  e.created_at = UtcDateTime::from_civil(2024, 3, 9, 8, 30, 1, 120'000'000);
  // This is JSON text held in a plain string, so its quotes are escaped once more on writing: \"
  // in here becomes \\\" in the result.
  e.tags = std::string(R"(["work","a \"b\""])");
  e.is_pinned = true;
  e.organization_id = std::nullopt;
  return e;
}

TEST(RecordJson, ClipTextKeepsFieldOrderAndHoldsTagsAsAString) {
  EXPECT_EQ(clipboard_entry_to_json(sample_clip()),
            R"({"id":42,"content":"say \"hi\"\n\tand é","content_type":"text",)"
            R"("content_hash":"0123456789abcdef0123456789abcdef","source_app":"Editor",)"
            R"("source_window":"notes - Editor","timestamp":"2024-03-09T08:30:00Z",)"
            R"("created_at":"2024-03-09T08:30:01.120Z","tags":"[\"work\",\"a \\\"b\\\"\"]",)"
            R"("is_pinned":true,"organization_id":null})");
}

// The clip text is written without a JSON tree; for every kind of text it must
// read back as the same value and be exactly what the library itself writes for it.
TEST(RecordJson, ClipTextIsTheLibrarysTextForEveryKindOfString) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> optional;
  };
  // Some literals are split, as in "a\x7f" "b", because a hex escape takes every hex digit that
  // follows it; unsplit, the b would become part of the escape.
  const Case cases[] = {
      {"plain words", "kato mera sulo", std::string("org_1")},
      {"empty", "", std::string()},
      {"quote and backslash", R"(a "b" \c\)", std::string(R"(["x\"y"])")},
      {"control characters", std::string("line\nnext\ttab\x01\x1f\r"), std::nullopt},
      {"delete character", "a\x7f" "b", std::string("\x7f")},
      {"non-ASCII", "caf\xc3\xa9 \xf0\x9f\x93\x8b", std::string("\xe2\x82\xac")},
      {"invalid UTF-8", "bad \xff\xfe bytes \xc3", std::string("\x80")},
      // The edges of well-formed UTF-8, each alone: every byte that is not
      // UTF-8 must take the library's replacement, every one that is must stay.
      {"lowest two-byte form", "\xc2\x80", std::nullopt},
      {"overlong two-byte form", "\xc1\xbf", std::nullopt},
      {"lowest three-byte form", "\xe0\xa0\x80", std::nullopt},
      {"overlong three-byte form", "\xe0\x9f\xbf", std::nullopt},
      {"last before the surrogates", "\xed\x9f\xbf", std::nullopt},
      {"a surrogate", "\xed\xa0\x80", std::nullopt},
      {"three-byte form cut short", "a\xe2\x82", std::nullopt},
      {"lowest four-byte form", "\xf0\x90\x80\x80", std::nullopt},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", std::nullopt},
      {"highest code point", "\xf4\x8f\xbf\xbf", std::nullopt},
      {"past the highest code point", "\xf4\x90\x80\x80", std::nullopt},
      {"a lead byte never used", "\xf5\x80\x80\x80", std::nullopt},
      {"a continuation byte where a character starts", "a\xbf" "b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipboardEntry e = sample_clip();
    for (bool pinned : {false, true}) {
      e.content = c.text;
      e.source_app = c.text;
      e.source_window = c.text;
      e.tags = c.optional;
      e.organization_id = c.optional;
      e.is_pinned = pinned;
      const auto text = clipboard_entry_to_json(e);
      // With exceptions off, a syntax error gives a discarded value, so the assertion below can
      // print the text and the case name. The ordered type keeps the keys as read, which the byte
      // comparison needs.
      const auto read = json::Ordered::parse(text, nullptr, /*allow_exceptions=*/false);
      ASSERT_FALSE(read.is_discarded()) << text;
      EXPECT_EQ(json::dump(read), text);
      // Parsing into the sorting type makes key order irrelevant here. The generic value is dumped
      // first, so both sides have been through text and any replaced bytes are compared in their
      // written form.
      EXPECT_EQ(json::Value::parse(text), json::Value::parse(json::dump(clipboard_entry_to_json_value(e))));
    }
  }
}

TEST(RecordJson, ClipGenericValueSortsKeys) {
  const auto text = json::dump(clipboard_entry_to_json_value(sample_clip()));
  EXPECT_TRUE(text.starts_with(R"({"content":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("timestamp":"2024-03-09T08:30:00Z"})")) << text;
  const char* order[] = {"content",         "content_hash", "content_type",  "created_at", "id",       "is_pinned",
                         "organization_id", "source_app",   "source_window", "tags",       "timestamp"};
  // Each search starts where the previous key was found, so a key standing earlier than its place
  // in the list is not found. The quotes and colon keep "content" from matching "content_hash".
  std::size_t pos = 0;
  for (const char* key : order) {
    const auto at = text.find(std::string("\"") + key + "\":", pos);
    ASSERT_NE(at, std::string::npos) << key;
    pos = at;
  }
}

TEST(RecordJson, ProfileWithNullsAndTag) {
  // 123'456'000 ns needs six digits and is expected as ".123456"; the tag below is updated 5 ns
  // past midnight and needs all nine.
  User u{7,
         "uid",
         "a@b.c",
         std::nullopt,
         UtcDateTime::from_civil(2024, 1, 2, 3, 4, 5, 123'456'000),
         std::nullopt,
         PurgeCadence::EveryWeek,
         true,
         false};
  EXPECT_EQ(user_profile_to_json(user_to_profile(u)),
            R"({"id":7,"firebase_uid":"uid","email":"a@b.c","display_name":null,)"
            R"("created_at":"2024-01-02T03:04:05.123456Z","organization_id":null,)"
            R"("purge_cadence":"Every week","retain_tags":true,"filter_secrets":false})");
  Tag t{3,
        "org",
        "Work",
        "#ff0000",
        UtcDateTime::from_civil(2024, 1, 1),
        UtcDateTime::from_civil(2024, 1, 1, 0, 0, 0, 5)};
  EXPECT_EQ(tag_to_json(t), R"({"id":3,"organization_id":"org","name":"Work","color":"#ff0000",)"
                            R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00.000000005Z"})");
  EXPECT_EQ(tags_to_json_array({t, t}), "[" + tag_to_json(t) + "," + tag_to_json(t) + "]");
}

TEST(RecordJson, TagUsageHasZeroCountsInInputOrder) {
  EXPECT_TRUE(tags_to_usage({}).empty());
  // The ids 5, 2, 9 go with the names b, a, c, so sorting by id or by name would both give 2, 5, 9
  // and fail the check below.
  std::vector<Tag> tags = {{5, "o", "b", "#1", {}, {}}, {2, "o", "a", "#2", {}, {}}, {9, "o", "c", "#3", {}, {}}};
  const auto usage = tags_to_usage(tags);
  ASSERT_EQ(usage.size(), 3u);
  std::vector<std::int64_t> ids;
  for (const auto& u : usage) {
    ids.push_back(u.tag_id);
    EXPECT_EQ(u.usage_count, 0);
    EXPECT_EQ(u.last_used_at, std::nullopt);
  }
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 2, 9}));
  EXPECT_EQ(json::dump(tag_usage_to_json_value(usage[0])),
            R"({"last_used_at":null,"tag_id":5,"tag_name":"b","usage_count":0})");
}

}  // namespace
}  // namespace korvanta::db
