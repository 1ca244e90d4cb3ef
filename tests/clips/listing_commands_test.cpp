// Listing and search of the signed-in organization's clips.
#include <algorithm>
#include <thread>

#include "clip_commands_fixture.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

using Contents = std::vector<std::string>;

Contents sorted_contents(const std::string& reply) {
  Contents out;
  for (const auto& e : json::Value::parse(reply)) out.push_back(e["content"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

class ListingCommands : public ClipCommandsTest {};

TEST_F(ListingCommands, SearchIsLiteralCaseInsensitiveAndOfTheOrganizationOnly) {
  sign_in("uid-a", "org-a");
  const Contents all{"50% off", "500 items", "CAFÉ noir",   "Café au lait",
                     "a_c",     "abc",       "back\\slash", "images/org-a/0cc175b9.png"};
  for (const auto& c : all) add_clip(c, "org-a", c.starts_with("images/") ? "image" : "text");
  add_clip("café of org b", "org-b");
  add_clip("abc without organization", "");
  ASSERT_EQ(scalar("SELECT count(*) FROM clipboard_entries"), "10");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET organization_id = NULL WHERE organization_id = ''"));

  struct Case {
    std::string query;
    Contents found;
  };
  const std::vector<Case> cases{
      {.query = "café", .found = {"CAFÉ noir", "Café au lait"}},
      {.query = "É", .found = {"CAFÉ noir", "Café au lait"}},
      {.query = "ABC", .found = {"abc"}},
      {.query = "50%", .found = {"50% off"}},
      {.query = "a_c", .found = {"a_c"}},
      {.query = "\\", .found = {"back\\slash"}},
      {.query = "k\\s", .found = {"back\\slash"}},
      {.query = "PNG", .found = {"images/org-a/0cc175b9.png"}},
      {.query = "org b", .found = {}},
      {.query = "", .found = all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorted_contents(ok("search_entries", json::dump(json::Value{{"query", c.query}}))), c.found)
        << "query " << c.query;
  }
}

TEST_F(ListingCommands, ListsAreNewestFirstWithinTheLimit) {
  sign_in("uid-a", "org-a");
  for (int i = 0; i < 105; ++i) add_clip("clip " + std::to_string(i), "org-a");
  add_clip("other", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  const auto newest = json::Value::parse(ok("get_my_entries"));
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest[0]["content"], "clip 0");
  EXPECT_EQ(newest[99]["content"], "clip 99");
  EXPECT_EQ(ok("get_my_entries", R"({"limit":null})"), ok("get_my_entries"));
  EXPECT_EQ(ok("get_all_entries", R"({"limit":3})"), ok("get_my_entries", R"({"limit":3})"));
  EXPECT_EQ(ok("get_my_entries", R"({"limit":0})"), "[]");
  EXPECT_EQ(error("get_my_entries", R"({"limit":-1})"), "error returned from database: LIMIT must not be negative");
  EXPECT_EQ(error("get_my_entries", R"({"limit":"5"})"),
            "invalid args `limit` for command `get_my_entries`: invalid type: string \"5\", expected i64");
  // A record keeps its field order.
  EXPECT_TRUE(json::Value::parse(ok("get_my_entries", R"({"limit":1})")).size() == 1);
  EXPECT_TRUE(ok("get_my_entries", R"({"limit":1})").starts_with(R"([{"id":)"));

  EXPECT_EQ(json::Value::parse(ok("get_recent_entries", R"({"hours":2})")).size(), 105u);
  EXPECT_EQ(json::Value::parse(ok("get_recent_entries", R"({"hours":1})")).size(), 59u);
  EXPECT_EQ(ok("get_recent_entries", R"({"hours":0})"), "[]");
  EXPECT_EQ(json::Value::parse(ok("get_recent_entries")).size(), 105u);
}

TEST_F(ListingCommands, EntryByIdOfAnotherOrganizationIsNull) {
  sign_in("uid-a", "org-a");
  const auto mine = add_clip("mine", "org-a");
  const auto theirs = add_clip("theirs", "org-b");
  const auto entry = json::Value::parse(ok("get_entry_by_id", json::dump(json::Value{{"id", mine}})));
  EXPECT_EQ(entry["content"], "mine");
  EXPECT_EQ(key_order(ok("get_entry_by_id", json::dump(json::Value{{"id", mine}}))),
            (std::vector<std::string>{"id", "content", "content_type", "content_hash", "source_app", "source_window",
                                      "timestamp", "created_at", "tags", "is_pinned", "organization_id"}));
  EXPECT_EQ(ok("get_entry_by_id", json::dump(json::Value{{"id", theirs}})), "null");
  EXPECT_EQ(ok("get_entry_by_id", R"({"id":987654})"), "null");
}

TEST_F(ListingCommands, SignedOutOrWithoutPoolNothingIsRead) {
  const std::vector<std::pair<std::string, std::string>> calls{{"get_my_entries", "{}"},
                                                               {"get_all_entries", "{}"},
                                                               {"get_recent_entries", "{}"},
                                                               {"get_entry_by_id", R"({"id":1})"},
                                                               {"search_entries", R"({"query":""})"}};
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "User not logged in") << name;
  commands::Dispatcher bare([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  register_clip_commands(bare, nullptr);
  dispatcher_ = std::make_unique<commands::Dispatcher>(std::move(bare));
  sign_in("uid-a", "org-a");
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Database pool not available") << name;
}

}  // namespace
}  // namespace korvanta::clips::testing
