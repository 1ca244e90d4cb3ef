// Putting tag names on a clip and taking them off, alone and concurrently.
#include <set>
#include <thread>

#include "clip_commands_fixture.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

// Exercises the commands that add a tag name to a clip's stored list and remove one from it. A
// test seeds the tags column with set_tags, runs a command through change, and compares the reply
// and the text that stored reads back. Seeding and reading go straight to SQL, so the commands are
// checked against the column itself and can be given texts they would not write. Each test signs
// in before its first command, and the org-a session decides which clips it can reach. The last
// two tests share one clip between threads to show that no change is lost.
class TagAssignment : public ClipCommandsTest {
 protected:
  // The arguments go through the JSON writer rather than string pasting, so names holding quotes,
  // backslashes or control characters reach the command intact.
  commands::Reply change(const char* command, std::int64_t id, const std::string& name) {
    return invoke(command, json::dump(json::Value{{"clipboardEntryId", id}, {"tagName", name}}));
  }
  // An empty optional stores SQL NULL, which is a different case from an empty string. A failed
  // ASSERT_TRUE returns only from this helper: the test is marked failed, but the caller carries
  // on.
  void set_tags(std::int64_t id, const std::optional<std::string>& tags) {
    db::Query q("UPDATE clipboard_entries SET tags = $1 WHERE id = $2");
    q.bind(tags).bind(id);
    ASSERT_TRUE(pool_->execute(q).ok());
  }
  std::string stored(std::int64_t id) {
    return scalar("SELECT tags FROM clipboard_entries WHERE id = " + std::to_string(id));
  }
};

// A stored text is read as the page reads it (tag_text.hpp): the names it
// shows are kept, anything else reads as empty.
TEST_F(TagAssignment, StoredTextsReadAsAListOrAsEmpty) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("clip", "org-a");
  struct Case {
    std::optional<std::string> before;
    const char* command;
    std::string name;
    std::string after;
  };
  const std::vector<Case> cases{
      {.before = std::nullopt, .command = "assign_tag_to_entry", .name = "work", .after = R"(["work"])"},
      {.before = "", .command = "assign_tag_to_entry", .name = "work", .after = R"(["work"])"},
      {.before = "not json", .command = "assign_tag_to_entry", .name = "work", .after = R"(["work"])"},
      {.before = "[1]", .command = "assign_tag_to_entry", .name = "work", .after = R"(["work"])"},
      {.before = R"({"a":1})", .command = "assign_tag_to_entry", .name = "work", .after = R"(["work"])"},
      {.before = R"( [ "work" , "home" ] )",
       .command = "assign_tag_to_entry",
       .name = "work",
       .after = R"(["work","home"])"},
      {.before = R"(["work"])", .command = "assign_tag_to_entry", .name = "Work", .after = R"(["work","Work"])"},
      {.before = R"(["work"])", .command = "assign_tag_to_entry", .name = " home ", .after = R"(["work","home"])"},
      {.before = R"(["", "x"])", .command = "remove_tag_from_entry", .name = "", .after = R"(["x"])"},
      {.before = R"(["a"])",
       .command = "assign_tag_to_entry",
       .name = "q\"b\\s\x1f\t/é",
       .after = R"(["a","q\"b\\s\u001f\t/é"])"},
      // The older escaped form and a list with other elements keep the names the page shows.
      {.before = R"([\"work\"])", .command = "assign_tag_to_entry", .name = "home", .after = R"(["work","home"])"},
      {.before = R"([\"work\", \"home\"])", .command = "remove_tag_from_entry", .name = "home", .after = R"(["work"])"},
      {.before = R"(["work",1,null])", .command = "assign_tag_to_entry", .name = "home", .after = R"(["work","home"])"},
      {.before = std::nullopt, .command = "remove_tag_from_entry", .name = "work", .after = "[]"},
      {.before = "not json", .command = "remove_tag_from_entry", .name = "x", .after = "[]"},
      {.before = R"(["work"])", .command = "remove_tag_from_entry", .name = "work", .after = "[]"},
      {.before = R"(["w","x","w"])", .command = "remove_tag_from_entry", .name = "w", .after = R"(["x"])"},
      {.before = R"([ "w" ])", .command = "remove_tag_from_entry", .name = "zz", .after = R"(["w"])"},
  };
  for (const auto& c : cases) {
    // Every row starts from its own text, so the one clip can be reused and rows do not depend on
    // their order.
    set_tags(id, c.before);
    const auto r = change(c.command, id, c.name);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(stored(id), c.after) << c.command << " " << c.before.value_or("NULL");
    const auto reply = json::Value::parse(r.text);
    // The reply carries tags as a string holding JSON text, not as a nested array, so it is
    // compared with the same text as the column.
    EXPECT_EQ(reply["tags"], c.after);
    // A generic object: keys sorted.
    EXPECT_TRUE(r.text.starts_with(R"({"content":"clip","content_hash":)")) << r.text;
  }
}

// A clip takes only names a tag could have: create_tag's rule and its reply;
// a refused name leaves the list as it was.
TEST_F(TagAssignment, AssignedNamesFollowTheTagNameRule) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("clip", "org-a");
  set_tags(id, R"(["work"])");
  struct Case {
    const char* label;
    std::string name;
    std::optional<std::string> after;  // none: refused
  };
  const std::string fifty(50, 'a');
  std::string fifty_wide;
  for (int i = 0; i < 50; ++i) fifty_wide += "\xC3\xA9";  // é: 50 code points, 100 bytes
  // The limit applies after trimming and counts code points, not bytes: 51 letters between two
  // spaces are still refused, while 50 two-byte letters pass at 100 bytes.
  const std::vector<Case> cases{
      {"Empty", "", std::nullopt},
      {"Blank", " \t\n ", std::nullopt},
      {"FiftyOne", std::string(51, 'a'), std::nullopt},
      {"NineHundredKilobytes", std::string(900 * 1024, 'x'), std::nullopt},
      {"FiftyOneAfterTrimming", " " + std::string(51, 'b') + " ", std::nullopt},
      {"Fifty", fifty, R"(["work",")" + fifty + R"("])"},
      {"FiftyCodePoints", fifty_wide, R"(["work",")" + fifty_wide + R"("])"},
      {"Padded", "  home  ", R"(["work","home"])"},
      {"Markup", "<b>x</b>", R"(["work","<b>x</b>"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Accepted rows append to the list, so without this reset a later row would also find the
    // names added before it.
    set_tags(id, R"(["work"])");
    const auto r = change("assign_tag_to_entry", id, c.name);
    // The reply is cut to 200 characters to keep a failure message short even when a row sends a
    // 900 KB name.
    EXPECT_EQ(r.ok, c.after.has_value()) << r.text.substr(0, 200);
    if (!c.after) {
      EXPECT_EQ(r.text, "Tag name must be between 1 and 50 characters");
    }
    EXPECT_EQ(stored(id), c.after.value_or(R"(["work"])"));
  }
}

TEST_F(TagAssignment, AnotherOrganizationsClipIsNotFound) {
  sign_in("uid-a", "org-a");
  const auto theirs = add_clip("theirs", "org-b");
  set_tags(theirs, R"(["b"])");
  EXPECT_EQ(change("assign_tag_to_entry", theirs, "x").text, "Failed to assign tag: Clipboard entry not found");
  // The name removed here really is in the other organization's list, so a missing ownership check
  // would show up in the stored text below.
  EXPECT_EQ(change("remove_tag_from_entry", theirs, "b").text, "Failed to remove tag: Clipboard entry not found");
  // An id with no clip gets the same reply as a clip of another organization, so the reply does
  // not reveal which ids exist.
  EXPECT_EQ(change("assign_tag_to_entry", 424242, "x").text, "Failed to assign tag: Clipboard entry not found");
  EXPECT_EQ(stored(theirs), R"(["b"])");
}

TEST_F(TagAssignment, ConcurrentAssignmentsAllLand) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("busy clip", "org-a");
  std::vector<std::thread> clients;
  clients.reserve(8);
  for (int c = 0; c < 8; ++c) {
    // The loop counter is captured by value because it changes while the threads run; the rest is
    // shared by reference and must outlive them, which the joins below ensure.
    clients.emplace_back([&, c] {
      for (int n = 0; n < 25; ++n) {
        const auto r = change("assign_tag_to_entry", id, "tag-" + std::to_string(c) + "-" + std::to_string(n));
        EXPECT_TRUE(r.ok) << r.text;
      }
    });
  }
  for (auto& t : clients) t.join();
  const auto names = json::Value::parse(stored(id));
  // Eight threads adding 25 names each make 200. An update that overwrote another's would leave
  // fewer, and the distinct count below shows that none of the 200 is a repeat.
  EXPECT_EQ(names.size(), 200u);
  std::set<std::string> distinct;
  for (const auto& n : names) distinct.insert(n.get<std::string>());
  EXPECT_EQ(distinct.size(), 200u);
}

TEST_F(TagAssignment, AssignmentsRacingRemovalsLeaveTheExpectedList) {
  sign_in("uid-a", "org-a");
  const auto id = add_clip("raced clip", "org-a");
  std::vector<std::string> doomed;
  json::Value start = json::Value::array();
  for (int i = 0; i < 50; ++i) {
    doomed.push_back("old-" + std::to_string(i));
    start.push_back(doomed.back());
  }
  set_tags(id, json::dump(start));
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    // Each thread adds its own block of 25, so thread 2 writes new-50 to new-74 and the four
    // together cover 0 to 99.
    clients.emplace_back([&, c] {
      for (int n = 0; n < 25; ++n) {
        EXPECT_TRUE(change("assign_tag_to_entry", id, "new-" + std::to_string(c * 25 + n)).ok);
      }
    });
    clients.emplace_back([&, c] {
      // Stepping by four deals the 50 old names out without overlap: thread 1 removes 1, 5, 9 and
      // so on up to 49.
      for (int n = c; n < 50; n += 4) EXPECT_TRUE(change("remove_tag_from_entry", id, doomed[n]).ok);
    });
  }
  for (auto& t : clients) t.join();
  // Sets are compared because the order of the new names depends on how the threads interleave. A
  // lost removal would leave an old name, a lost assignment would drop a new one.
  std::set<std::string> left;
  for (const auto& n : json::Value::parse(stored(id))) left.insert(n.get<std::string>());
  std::set<std::string> expected;
  for (int i = 0; i < 100; ++i) expected.insert("new-" + std::to_string(i));
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace korvanta::clips::testing
