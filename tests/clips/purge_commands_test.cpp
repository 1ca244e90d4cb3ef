// Purges and purge settings of the signed-in user and organization.
#include "clip_commands_fixture.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

using korvanta::testing::stdout_lines_of;
using Lines = std::vector<std::string>;

// Runs the purge commands through invoke against the test database and compares the reply text,
// the printed lines and the rows that remain. add_history seeds one organization with eight clips
// of fixed age, pin and tags, and left reads the survivors back in id order. Replies are compared
// as exact text, so wording and JSON key order are part of what is tested. The session belongs to
// whoever signed in last, so each test signs in the neighbour first and the acting user second.
class PurgeCommands : public ClipCommandsTest {
 protected:
  // Clips named by what they are: old ones 10 days old, "new" ones from now.
  void add_history(const std::string& org) {
    struct Clip {
      const char* content;
      bool old;
      bool pinned;
      const char* tags;  // nullptr: NULL
    };
    // The tag values probe where "has tags" begins: NULL, empty text and "[]" count as untagged
    // when tags are retained, while "[ ]" with a blank inside counts as tagged.
    const std::vector<Clip> clips{
        {"old pinned", true, true, nullptr},     {"old plain", true, false, nullptr},
        {"old tagged", true, false, R"(["w"])"}, {"old blank list", true, false, "[ ]"},
        {"old empty list", true, false, "[]"},   {"old empty text", true, false, ""},
        {"new plain", false, false, nullptr},    {"new pinned", false, true, nullptr},
    };
    for (const auto& c : clips) {
      const auto id = add_clip(std::string(c.content) + " " + org, org);
      // Age is set by the database clock after the insert, so old clips lie between a 5-day and a
      // 30-day cutoff.
      db::Query q(
          "UPDATE clipboard_entries SET is_pinned = $1, tags = $2,"
          " created_at = CASE WHEN $3 THEN now() - interval '10 days' ELSE now() END WHERE id = $4");
      // NULL and empty text are bound as different values: a null pointer becomes nullopt, ""
      // stays an empty string.
      q.bind(c.pinned).bind(c.tags ? std::optional<std::string>(c.tags) : std::nullopt).bind(c.old).bind(id);
      ASSERT_TRUE(pool_->execute(q).ok());
    }
  }
  // string_agg over no rows yields NULL, which scalar returns as the text "NULL"; an emptied
  // organization therefore reads "NULL", not "".
  std::string left(const std::string& org) {
    return scalar("SELECT string_agg(content, ', ' ORDER BY id) FROM clipboard_entries WHERE organization_id = '" +
                  org + "'");
  }
};

TEST_F(PurgeCommands, EachPurgeDeletesItsRowsOfTheOrganizationOnly) {
  // reply holds the deleted count or the error text. left names the survivors without their
  // organization suffix, or is "NULL" when none remain.
  struct Case {
    std::string command;
    std::string args;
    bool retain_tags;
    std::string reply;
    std::string left;
  };
  const std::string all =
      "old pinned, old plain, old tagged, old blank list, old empty list, old empty text, new plain, new pinned";
  // retain_tags changes only the result of purge_unpinned_entries: it drops from 6 to 4 because
  // the tagged and blank-list clips stay. purge_unpinned_older_than with 5 days still deletes 5,
  // tagged ones included. Zero days takes the "new" clips too, and a rejected argument must leave
  // all eight.
  const std::vector<Case> cases{
      {.command = "purge_entries_older_than",
       .args = R"({"days":5})",
       .retain_tags = false,
       .reply = "6",
       .left = "new plain, new pinned"},
      {.command = "purge_entries_older_than",
       .args = R"({"days":30})",
       .retain_tags = false,
       .reply = "0",
       .left = all},
      {.command = "purge_entries_older_than",
       .args = R"({"days":0})",
       .retain_tags = false,
       .reply = "8",
       .left = "NULL"},
      {.command = "purge_unpinned_older_than",
       .args = R"({"days":5})",
       .retain_tags = true,
       .reply = "5",
       .left = "old pinned, new plain, new pinned"},
      {.command = "purge_unpinned_older_than",
       .args = R"({"days":0})",
       .retain_tags = false,
       .reply = "6",
       .left = "old pinned, new pinned"},
      {.command = "purge_unpinned_entries",
       .args = "{}",
       .retain_tags = false,
       .reply = "6",
       .left = "old pinned, new pinned"},
      {.command = "purge_unpinned_entries",
       .args = "{}",
       .retain_tags = true,
       .reply = "4",
       .left = "old pinned, old tagged, old blank list, new pinned"},
      {.command = "purge_entries_older_than",
       .args = R"({"days":-1})",
       .retain_tags = false,
       .reply = "Days must not be negative: -1",
       .left = all},
      {.command = "purge_unpinned_older_than",
       .args = R"({"days":-30})",
       .retain_tags = false,
       .reply = "Days must not be negative: -30",
       .left = all},
      {.command = "purge_unpinned_older_than",
       .args = R"({"days":2.5})",
       .retain_tags = false,
       .reply = "invalid args `days` for command `purge_unpinned_older_than`: invalid type: floating point `2.5`, "
                "expected i32",
       .left = all},
  };
  for (const auto& c : cases) {
    db_.exec("DELETE FROM clipboard_entries");
    db_.exec("DELETE FROM users");
    session::reset_user_session_for_testing();
    // org-b gets the same history first, so a purge that ignored the organization would show up in
    // its count.
    sign_in("uid-b", "org-b");
    add_history("org-b");
    sign_in("uid-a", "org-a");
    // Must follow both sign-ins, because the users table was emptied above and an UPDATE touches
    // only rows that exist.
    db_.exec(std::string("UPDATE users SET retain_tags = ") + (c.retain_tags ? "true" : "false"));
    add_history("org-a");
    commands::Reply r;
    const Lines lines = stdout_lines_of([&] { r = invoke(c.command, c.args); });
    EXPECT_EQ(r.text, c.reply) << c.command << " " << c.args;
    EXPECT_TRUE(lines.empty());
    std::string expected_left = c.left;
    if (expected_left != "NULL") {
      std::string with_org;
      std::size_t at = 0;
      // Adds the suffix that add_history gave each content. For "new plain, new pinned" the first
      // comma is at 9, so "new plain" is cut and the scan resumes at 11; the next find returns
      // npos, substr runs to the end, and the result is "new plain org-a, new pinned org-a".
      while (at < expected_left.size()) {
        const auto comma = expected_left.find(", ", at);
        with_org += (with_org.empty() ? "" : ", ") + expected_left.substr(at, comma - at) + " org-a";
        at = comma == std::string::npos ? expected_left.size() : comma + 2;
      }
      expected_left = with_org;
    }
    EXPECT_EQ(left("org-a"), expected_left) << c.command << " " << c.args;
    EXPECT_EQ(scalar("SELECT count(*) FROM clipboard_entries WHERE organization_id = 'org-b'"), "8");
  }
}

TEST_F(PurgeCommands, WithoutAUserRowOnlyTheAgePurgesRun) {
  sign_in("uid-a", "org-a");
  // The session outlives its users row, which separates commands that need the row from those that
  // need just the organization.
  db_.exec("DELETE FROM users");
  EXPECT_EQ(error("purge_unpinned_entries"), "User not found");
  EXPECT_EQ(ok("purge_entries_older_than", R"({"days":1})"), "0");
}

TEST_F(PurgeCommands, CadenceOptionsNeedNoSession) {
  commands::Reply r;
  const Lines lines = stdout_lines_of([&] { r = invoke("get_purge_cadence_options"); });
  // The reply is compact JSON, while the printed list has a space after each comma.
  EXPECT_EQ(r.text, R"(["Never","Every 24 hours","Every 3 days","Every week","Every month"])");
  EXPECT_EQ(
      lines,
      (Lines{"📋 Getting purge cadence options",
             R"(✅ Available options: ["Never", "Every 24 hours", "Every 3 days", "Every week", "Every month"])"}));
}

TEST_F(PurgeCommands, SettingsAreReadAndWrittenInTheUsersRow) {
  sign_in("uid-b", "org-b");
  // Snapshot of the neighbour's whole row, compared at the end to show that no update reached it.
  const std::string theirs = scalar("SELECT row_to_json(users)::text FROM users WHERE firebase_uid = 'uid-b'");
  sign_in("uid-a", "org-a");
  commands::Reply r;
  Lines lines = stdout_lines_of([&] { r = invoke("get_current_purge_settings"); });
  EXPECT_EQ(
      r.text,
      R"({"auto_purge_enabled":true,"available_options":["Never","Every 24 hours","Every 3 days","Every week","Every month"],"organization_id":"org-a","purge_cadence":"Every 24 hours","retain_tags":false})");
  EXPECT_EQ(lines, (Lines{"📊 Getting current purge settings for organization: org-a",
                          "✅ Current settings - Auto Purge: true, Cadence: Every 24 hours"}));

  lines = stdout_lines_of(
      [&] { r = invoke("update_auto_purge_settings", R"({"autoPurgeUnpinned":false,"purgeCadence":"Every week"})"); });
  ASSERT_TRUE(r.ok) << r.text;
  // Turning auto purge off wins over the cadence sent along: "Every week" is printed as requested,
  // but "Never" is what gets kept.
  EXPECT_EQ(json::Value::parse(r.text)["purge_cadence"], "Never");
  EXPECT_TRUE(r.text.starts_with(R"({"id":)"));
  EXPECT_EQ(lines,
            (Lines{"🔄 Updating auto purge settings for organization org-a - Auto Purge: false, Cadence: Every week",
                   "✅ Auto purge settings updated successfully for organization: org-a"}));
  // The column holds its own lower-case form, not the display string used in arguments and
  // replies.
  EXPECT_EQ(scalar("SELECT purge_cadence FROM users WHERE firebase_uid = 'uid-a'"), "never");

  const auto invalid = "Invalid purge cadence: Invalid purge cadence display string: ";
  // The cadence is checked even when auto purge is being turned off and the value would be
  // discarded. Matching is exact, so the calls below fail on letter case and on a leading space.
  EXPECT_EQ(error("update_auto_purge_settings", R"({"autoPurgeUnpinned":false,"purgeCadence":"weekly"})"),
            std::string(invalid) + "weekly");
  EXPECT_EQ(error("update_purge_cadence", R"({"purgeCadence":"every week"})"), std::string(invalid) + "every week");
  EXPECT_EQ(error("update_purge_cadence", R"({"purgeCadence":" Never"})"), std::string(invalid) + " Never");

  // Choosing a cadence other than "Never" also turns auto purge back on, as the settings read
  // further down shows without another call to enable it.
  lines = stdout_lines_of([&] { r = invoke("update_purge_cadence", R"({"purgeCadence":"Every month"})"); });
  EXPECT_EQ(json::Value::parse(r.text)["purge_cadence"], "Every month");
  EXPECT_EQ(lines, (Lines{"🔄 Updating purge cadence for organization org-a to: Every month",
                          "✅ Purge cadence updated successfully to: Every month"}));

  lines = stdout_lines_of([&] { r = invoke("update_retain_tags", R"({"retainTags":true})"); });
  EXPECT_EQ(json::Value::parse(r.text)["retain_tags"], true);
  EXPECT_TRUE(lines.empty());
  // The user reply keeps this fixed key order and carries no auto purge flag.
  EXPECT_EQ(key_order(r.text),
            (std::vector<std::string>{"id", "firebase_uid", "email", "display_name", "created_at", "organization_id",
                                      "purge_cadence", "retain_tags", "filter_secrets"}));
  EXPECT_EQ(
      ok("get_current_purge_settings"),
      R"({"auto_purge_enabled":true,"available_options":["Never","Every 24 hours","Every 3 days","Every week","Every month"],"organization_id":"org-a","purge_cadence":"Every month","retain_tags":true})");
  // The string "true" is not converted to a boolean.
  EXPECT_EQ(
      error("update_retain_tags", R"({"retainTags":"true"})"),
      "invalid args `retainTags` for command `update_retain_tags`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(scalar("SELECT row_to_json(users)::text FROM users WHERE firebase_uid = 'uid-b'"), theirs);

  db_.exec("DELETE FROM users WHERE firebase_uid = 'uid-a'");
  // All arguments here are valid, so the missing row is what each command has to report.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"get_current_purge_settings", "{}"},
           {"update_purge_cadence", R"({"purgeCadence":"Never"})"},
           {"update_auto_purge_settings", R"({"autoPurgeUnpinned":true,"purgeCadence":"Never"})"},
           {"update_retain_tags", R"({"retainTags":false})"}}) {
    EXPECT_EQ(error(name, args), "User not found") << name;
  }
}

}  // namespace
}  // namespace korvanta::clips::testing
