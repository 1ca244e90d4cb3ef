// Deleting, editing and pinning one clip of the signed-in organization.
#include "clip_commands_fixture.hpp"
#include "korvanta/clips/edit_hash.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

// The tests share one pattern: sign in as org-a, add clips through the fixture, send a command
// with its arguments as JSON text, and compare the reply or the error text. Where a refusal or an
// edit must leave something alone, the clipboard_entries row is read directly as well, since a
// reply alone does not show what was stored. Clips of org-b serve to show that a command reaches
// only the signed-in organization.
class EditingCommands : public ClipCommandsTest {};

// Pastes `more` in before the closing brace, so it must be empty or start with a comma: id_args(7,
// ",\"updates\":{}") gives {"id":7,"updates":{}}. Working on raw text lets a test send a value of
// the wrong type or leave a key out.
std::string id_args(std::int64_t id, const std::string& more = "") {
  return "{\"id\":" + std::to_string(id) + more + "}";
}

TEST_F(EditingCommands, EditStoresTheTextItsHashAndANewTimestamp) {
  sign_in("uid-a", "org-a");
  struct Case {
    std::string text;
    std::string hash;
  };
  // The hashes are literals, not results of edit_hash, so a changed hash function fails here. The
  // third has 14 digits and the first two 16: the stored text has no fixed width. An empty hash
  // means that only the text is checked.
  const std::vector<Case> cases{{.text = "abc", .hash = "ef09e0f4895a251d"},
                                {.text = "", .hash = "30406ea523c53def"},
                                {.text = "note 203", .hash = "823c8b88bd7d4f"},
                                {.text = "  blanks stay \n", .hash = ""}};
  for (const auto& c : cases) {
    // The prefix makes the old text differ from the new one in each case, also where the new text
    // is empty.
    const auto id = add_clip("before " + c.text, "org-a");
    const std::string created = scalar("SELECT created_at FROM clipboard_entries WHERE id = " + std::to_string(id));
    const auto reply = json::Value::parse(
        ok("update_entry_content", id_args(id, ",\"newContent\":" + json::dump(json::Value(c.text)))));
    EXPECT_EQ(reply["content"], c.text);
    if (!c.hash.empty()) {
      EXPECT_EQ(reply["content_hash"], c.hash);
    }
    EXPECT_NE(reply["timestamp"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(scalar("SELECT content FROM clipboard_entries WHERE id = " + std::to_string(id)), c.text);
    EXPECT_EQ(scalar("SELECT created_at FROM clipboard_entries WHERE id = " + std::to_string(id)), created);
  }
  const auto other = add_clip("theirs", "org-b");
  // A clip of another organization and an id without a clip must give the same error, so the reply
  // does not tell which of the two it was.
  for (const auto id : {other, std::int64_t{99999}}) {
    EXPECT_EQ(error("update_entry_content", id_args(id, ",\"newContent\":\"x\"")),
              "no rows returned by a query that expected to return at least one row");
  }
  EXPECT_EQ(scalar("SELECT content FROM clipboard_entries WHERE id = " + std::to_string(other)), "theirs");
}

// The edit hash is unique in the organization: a second clip edited to a text
// another edited clip holds is refused by name, and neither row moves. A text
// capture stored (its MD5 form) or one held in another organization is no clash.
TEST_F(EditingCommands, EditToTheTextOfAnotherEditedClipIsRefusedAndChangesNothing) {
  sign_in("uid-a", "org-a");
  struct Case {
    std::string what;
    std::string organization;  // of the clip that holds the text
    bool edited;               // it holds the text's edit hash (else capture's MD5 form)
    std::string error;         // empty: accepted
  };
  const std::vector<Case> cases{
      {.what = "another edited clip",
       .organization = "org-a",
       .edited = true,
       .error = "Another clip already holds this text"},
      {.what = "a captured clip", .organization = "org-a", .edited = false, .error = ""},
      {.what = "an edited clip of another organization", .organization = "org-b", .edited = true, .error = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case's name is part of the text because rows of earlier cases stay in the table; one
    // shared text would clash with them.
    const std::string text = "one text for two clips: " + c.what;
    const auto holder = add_clip(text, c.organization);
    const std::string hash = c.edited ? edit_hash(text) : "md5-of-the-text";
    // Writing the hash by hand puts the holder into the edited or the captured form without going
    // through the edit command. Only the hash differs between the two; the text is the same.
    execute("UPDATE clipboard_entries SET content_hash = '" + hash + "' WHERE id = " + std::to_string(holder));
    const auto other = add_clip("before: " + c.what, "org-a");
    const std::string holder_before = row_of(holder);
    const std::string other_before = row_of(other);
    const std::string args = id_args(other, ",\"newContent\":" + json::dump(json::Value(text)));
    if (c.error.empty()) {
      EXPECT_EQ(json::Value::parse(ok("update_entry_content", args))["content"], text);
    } else {
      EXPECT_EQ(error("update_entry_content", args), c.error);
      // Whole rows are compared, so a refused edit that still moved the timestamp or the hash
      // would be seen.
      EXPECT_EQ(row_of(other), other_before);
    }
    EXPECT_EQ(row_of(holder), holder_before);
  }
}

TEST_F(EditingCommands, OnlyABooleanIsPinnedChangesThePin) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("pin me", "org-a");
  struct Case {
    std::string updates;
    bool pinned_after;
  };
  // The cases run in this order on one clip and each starts from the pin the last one left. The
  // first pins it; the next three would unpin it if a string, a number or another key were read as
  // the value; the fifth unpins it, and the last two must not pin it again.
  const std::vector<Case> cases{
      {.updates = R"({"is_pinned":true})", .pinned_after = true},
      {.updates = R"({"is_pinned":"false"})", .pinned_after = true},
      {.updates = R"({"is_pinned":0})", .pinned_after = true},
      {.updates = R"({"isPinned":false})", .pinned_after = true},
      {.updates = R"({"is_pinned":false,"tags":"[\"x\"]"})", .pinned_after = false},
      {.updates = R"({})", .pinned_after = false},
      {.updates = R"({"is_pinned":1})", .pinned_after = false},
  };
  for (const auto& c : cases) {
    const auto reply = json::Value::parse(ok("update_entry", id_args(id, ",\"updates\":" + c.updates)));
    EXPECT_EQ(reply["is_pinned"], c.pinned_after) << c.updates;
    // The fifth case also sends tags, which this command must ignore, so they stay null
    // throughout.
    EXPECT_TRUE(reply["tags"].is_null()) << c.updates;
  }
  EXPECT_EQ(error("update_entry", id_args(id + 1000, R"(,"updates":{})")),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(error("update_entry", id_args(id)),
            "invalid args `updates` for command `update_entry`: command update_entry missing required key updates");
}

// `updates` that is no object is the argument error, and the clip stays as it was.
TEST_F(EditingCommands, UpdatesThatAreNoObjectAreTheArgumentError) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("pin me", "org-a");
  // Pinned first, so that the check at the end means something: had `false` or `0` been taken as
  // an update, the pin would be gone.
  ASSERT_EQ(json::Value::parse(ok("update_entry", id_args(id, R"(,"updates":{"is_pinned":true})")))["is_pinned"], true);
  struct Case {
    std::string updates;
    std::string shown;  // as the reply names the value
  };
  const std::vector<Case> cases{
      {.updates = "null", .shown = "null"},
      {.updates = "true", .shown = "boolean `true`"},
      {.updates = "false", .shown = "boolean `false`"},
      {.updates = R"("x")", .shown = "string \"x\""},
      {.updates = "[]", .shown = "sequence"},
      {.updates = "[false]", .shown = "sequence"},
      {.updates = "0", .shown = "integer `0`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("update_entry", id_args(id, ",\"updates\":" + c.updates)),
              "invalid args `updates` for command `update_entry`: invalid type: " + c.shown + ", expected a map")
        << c.updates;
  }
  EXPECT_EQ(scalar("SELECT is_pinned FROM clipboard_entries WHERE id = " + std::to_string(id)), "true");
}

TEST_F(EditingCommands, DeleteAnswersWhetherARowWent) {
  sign_in("uid-a", "org-a");
  const auto mine = add_clip("mine", "org-a");
  const auto theirs = add_clip("theirs", "org-b");
  // The foreign clip is tried while it exists, so "false" here means that it was out of reach, and
  // the final count of 1 is that clip still in place.
  EXPECT_EQ(ok("delete_entry", id_args(theirs)), "false");
  EXPECT_EQ(ok("delete_entry", id_args(mine)), "true");
  EXPECT_EQ(ok("delete_entry", id_args(mine)), "false");
  EXPECT_EQ(scalar("SELECT count(*) FROM clipboard_entries"), "1");
}

}  // namespace
}  // namespace korvanta::clips::testing
