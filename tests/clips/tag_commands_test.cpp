// Tag management of the signed-in organization: names, colours, duplicates,
// updates, deletes, stats and their console lines.
#include <regex>
#include <thread>

#include "clip_commands_fixture.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

using korvanta::testing::stdout_lines_of;
using Lines = std::vector<std::string>;

// Builds JSON arguments for the tag commands and sends them through invoke, so tests see the reply
// text a caller would get. None of the helpers signs in: a test calls sign_in first, and a second
// sign_in switches the organization that later calls act on.
class TagCommands : public ClipCommandsTest {
 protected:
  // Passing nullopt leaves the color key out, which differs from passing an empty string: a
  // missing key gets a random colour, while "" is sent and refused as a bad colour.
  commands::Reply create(const std::string& name, const std::optional<std::string>& color = "#112233") {
    json::Value args{{"name", name}};
    if (color) args["color"] = *color;
    return invoke("create_tag", json::dump(args));
  }
  // A refused creation is recorded as a failure and gives 0, because the reply is then plain error
  // text that cannot be parsed. EXPECT is used since the return inside ASSERT needs a void
  // function.
  std::int64_t create_id(const std::string& name, const std::string& color = "#112233") {
    const auto r = create(name, color);
    EXPECT_TRUE(r.ok) << r.text;
    return r.ok ? json::Value::parse(r.text)["id"].get<std::int64_t>() : 0;
  }
  // The updates text is pasted in unquoted as raw JSON, so a row can send null, an array or a
  // misspelt field.
  commands::Reply update(std::int64_t id, const std::string& updates) {
    return invoke("update_tag", "{\"tagId\":" + std::to_string(id) + ",\"updates\":" + updates + "}");
  }
};

constexpr const char* kBadName = "Tag name must be between 1 and 50 characters";
constexpr const char* kBadColor = "Invalid color format. Use hex format like #FF0000";

// Counts copies of s, not bytes: repeat("🙂", 50) is 50 code points in 200 bytes. Zero or a
// negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(TagCommands, NamesAreTrimmedAndCountedInCodePoints) {
  sign_in("uid-a", "org-a");
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // none: refused
  };
  // The 50 and 51 rows with one-byte, accented and four-byte characters tie the limit to code
  // points: fifty emoji pass although a byte count would refuse them. Trimming also removes the
  // ideographic space and the no-break space. Accepted names differ from each other because all
  // rows land in one organization, where a repeat would be refused as a duplicate.
  const std::vector<Case> cases{
      {.name = "  Work  ", .stored = "Work"},
      {.name = repeat("a", 50), .stored = repeat("a", 50)},
      {.name = repeat("b", 51), .stored = std::nullopt},
      {.name = repeat("é", 50), .stored = repeat("é", 50)},
      {.name = repeat("è", 51), .stored = std::nullopt},
      {.name = repeat("🙂", 50), .stored = repeat("🙂", 50)},
      {.name = repeat("🙃", 51), .stored = std::nullopt},
      {.name = "\u3000 x \u00a0", .stored = "x"},
      {.name = "", .stored = std::nullopt},
      {.name = " \t ", .stored = std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = create(c.name);
    if (c.stored) {
      // Ends the test on a refusal, since the error text would not parse as JSON below.
      ASSERT_TRUE(r.ok) << c.name << ": " << r.text;
      EXPECT_EQ(json::Value::parse(r.text)["name"], *c.stored);
    } else {
      EXPECT_EQ(r.text, kBadName) << c.name;
    }
  }
}

TEST_F(TagCommands, ColoursNeedSixCharactersWithOrWithoutTheHash) {
  sign_in("uid-a", "org-a");
  struct Case {
    std::optional<std::string> color;
    std::string stored;  // empty: refused
  };
  // After trimming and adding a missing hash, only the length decides: "zzzzzz" is stored as
  // "#zzzzzz", while "red" would be "#red" and is refused. Letter case is kept as sent.
  const std::vector<Case> cases{
      {.color = "ff0000", .stored = "#ff0000"},
      {.color = "#FF0000", .stored = "#FF0000"},
      {.color = " #abc123 ", .stored = "#abc123"},
      {.color = "#GGGGGG", .stored = "#GGGGGG"},
      {.color = "zzzzzz", .stored = "#zzzzzz"},
      {.color = "red", .stored = ""},
      {.color = "#12345", .stored = ""},
      {.color = "1234567", .stored = ""},
      {.color = "", .stored = ""},
      {.color = "  ", .stored = ""},
  };
  // Gives each row its own tag name, so no refusal can come from a duplicate.
  int n = 0;
  for (const auto& c : cases) {
    const auto r = create("tag " + std::to_string(n++), c.color);
    if (c.stored.empty()) {
      // The dereference holds because every row sets a colour; the absent colour is left to the
      // loop below.
      EXPECT_EQ(r.text, kBadColor) << *c.color;
    } else {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(json::Value::parse(r.text)["color"], c.stored);
    }
  }
  // A missing key and an explicit null both ask for a generated colour, which is a hash and six
  // lowercase hex digits. The two names differ because both tags are stored.
  for (const auto& args : {R"({"name":"random"})", R"({"name":"random null","color":null})"}) {
    const auto r = invoke("create_tag", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(std::regex_match(json::Value::parse(r.text)["color"].get<std::string>(), std::regex("#[0-9a-f]{6}")));
  }
  // The name is tested before the colour.
  EXPECT_EQ(create("", "red").text, kBadName);
}

TEST_F(TagCommands, CreateRefusesTheTrimmedNameInAnyCaseWithinTheOrganization) {
  // The other organization owns "work" first, so the success of "  Work  " below shows that
  // duplicates are looked for within one organization only.
  sign_in("uid-b", "org-b");
  create_id("work");
  sign_in("uid-a", "org-a");
  Lines lines;
  commands::Reply first;
  // The capture returns the printed lines, so the reply leaves the lambda through the outer
  // variable.
  lines = stdout_lines_of([&] { first = create("  Work  ", "ff0000"); });
  ASSERT_TRUE(first.ok) << first.text;
  const auto tag = json::Value::parse(first.text);
  // The second line echoes the arguments as they were sent, with the spaces and without the hash.
  // Only the last line shows the trimmed name.
  EXPECT_EQ(lines,
            (Lines{"🏢 Creating tag for organization: org-a", "📝 Tag name:   Work  , Color: Some(\"ff0000\")",
                   "✅ Tag created successfully - ID: " + std::to_string(tag["id"].get<int>()) + ", Name: Work"}));
  // Key order is read from the reply text, because json::Value sorts object keys and would hide
  // it.
  EXPECT_EQ(key_order(first.text),
            (std::vector<std::string>{"id", "organization_id", "name", "color", "created_at", "updated_at"}));
  // The message quotes the name from the refused call, trimmed but in its own letter case:
  // "wOrK\t" is reported as 'wOrK' although the stored tag is "Work".
  for (const auto& [name, quoted] : std::vector<std::pair<std::string, std::string>>{
           {"work", "work"}, {"WORK", "WORK"}, {" work", "work"}, {"wOrK\t", "wOrK"}}) {
    EXPECT_EQ(create(name).text, "Tag '" + quoted + "' already exists in this organization");
  }
  // The filter leaves out the tag of org-b, so 1 means that none of the four refused calls added a
  // row.
  EXPECT_EQ(scalar("SELECT count(*) FROM tags WHERE organization_id = 'org-a'"), "1");
}

TEST_F(TagCommands, ConcurrentCreationsOfOneNameStoreOneTag) {
  sign_in("uid-a", "org-a");
  std::vector<std::thread> threads;
  threads.reserve(8);
  // Atomic because up to eight threads may add to it at once.
  std::atomic<int> created{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads send "Same" and even ones " same ", which are equal once trimmed and compared
      // without case. The race therefore covers the normalized name and not just identical text.
      if (create(i % 2 ? "Same" : " same ").ok) ++created;
    });
  }
  for (auto& t : threads) t.join();
  // Replies and rows are counted separately: two calls could both report success while one row is
  // stored, or the reverse.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM tags"), "1");
}

// Rows with two faults reveal the order of the checks. A duplicate name with colour "red" reports
// the duplicate, and an unknown id with "red" reports the colour, so the tag is looked up last.
TEST_F(TagCommands, UpdateChecksNameDuplicateColourThenTheTag) {
  sign_in("uid-b", "org-b");
  // A tag of another organization must answer "Tag not found", exactly like an id that does not
  // exist.
  const auto theirs = create_id("Theirs");
  sign_in("uid-a", "org-a");
  const auto work = create_id("Work", "#000000");
  create_id("Home");
  // Read before the first update, so the comparison after the loop covers every row.
  const std::string created_at = scalar("SELECT created_at FROM tags WHERE id = " + std::to_string(work));

  struct Case {
    std::int64_t id;
    std::string updates;
    std::string reply;  // error text, or the expected "name color" of the tag
    bool ok = false;
  };
  // Rows run in order on the same tag, so each expected pair includes the updates before it: the
  // third row sets #00ff00 and the next four still show it. A tag may take its own name in another
  // case. A wrongly typed value, null or an array changes nothing, but an unknown field refuses
  // the whole update, even beside a valid name.
  const std::vector<Case> cases{
      {.id = work, .updates = R"({"name":"work"})", .reply = "work #000000", .ok = true},
      {.id = work, .updates = R"({"name":" Work "})", .reply = "Work #000000", .ok = true},
      {.id = work, .updates = R"({"color":"00ff00"})", .reply = "Work #00ff00", .ok = true},
      {.id = work, .updates = R"({"name":7,"color":null})", .reply = "Work #00ff00", .ok = true},
      {.id = work, .updates = "{}", .reply = "Work #00ff00", .ok = true},
      {.id = work, .updates = "null", .reply = "Work #00ff00", .ok = true},
      {.id = work, .updates = R"(["x"])", .reply = "Work #00ff00", .ok = true},
      {.id = work, .updates = R"({"name":" home"})", .reply = "Tag 'home' already exists in this organization"},
      {.id = work,
       .updates = R"({"name":"home","color":"red"})",
       .reply = "Tag 'home' already exists in this organization"},
      {.id = work, .updates = R"({"name":"Other","color":"red"})", .reply = kBadColor},
      {.id = 999999, .updates = R"({"color":"red"})", .reply = kBadColor},
      {.id = 999999, .updates = R"({"name":"x"})", .reply = "Tag not found"},
      {.id = theirs, .updates = R"({"name":"Theirs"})", .reply = "Tag not found"},
      {.id = work, .updates = R"({"name":""})", .reply = kBadName},
      {.id = work,
       .updates = R"({"nmae":"Renamed"})",
       .reply = "invalid args `updates` for command `update_tag`: unknown field `nmae`, expected `name` or `color`"},
      {.id = work,
       .updates = R"({"name":"Renamed","colour":"#ff0000"})",
       .reply = "invalid args `updates` for command `update_tag`: unknown field `colour`, expected `name` or `color`"},
      {.id = work,
       .updates = R"({"is_pinned":true})",
       .reply = "invalid args `updates` for command `update_tag`: unknown field `is_pinned`, expected `name` or `color`"},
  };
  for (const auto& c : cases) {
    const auto r = update(c.id, c.updates);
    EXPECT_EQ(r.ok, c.ok) << c.updates << ": " << r.text;
    // A row that should succeed but is refused goes to the else branch, where the comparison fails
    // and prints the error text instead of parsing it.
    if (c.ok && r.ok) {
      const auto tag = json::Value::parse(r.text);
      EXPECT_EQ(tag["name"].get<std::string>() + " " + tag["color"].get<std::string>(), c.reply) << c.updates;
    } else {
      EXPECT_EQ(r.text, c.reply) << c.updates;
    }
  }
  EXPECT_EQ(scalar("SELECT created_at FROM tags WHERE id = " + std::to_string(work)), created_at);
  EXPECT_EQ(scalar("SELECT name FROM tags WHERE id = " + std::to_string(theirs)), "Theirs");
}

TEST_F(TagCommands, DeleteThenNotFoundAndClipsKeepTheName) {
  sign_in("uid-a", "org-a");
  const auto id = create_id("Work");
  const auto clip = add_clip("tagged", "org-a");
  ASSERT_TRUE(
      invoke("assign_tag_to_entry", "{\"clipboardEntryId\":" + std::to_string(clip) + ",\"tagName\":\"Work\"}").ok);
  commands::Reply r;
  const Lines lines = stdout_lines_of([&] { r = invoke("delete_tag", "{\"tagId\":" + std::to_string(id) + "}"); });
  EXPECT_EQ(r.text, "true");
  const std::string n = std::to_string(id);
  // The call passes only the id, so the name in these lines has to be read before the row is gone.
  EXPECT_EQ(lines,
            (Lines{"🏢 Deleting tag " + n + " for organization: org-a", "🗑️ Deleting tag: Work (ID: " + n + ")",
                   "✅ Tag deleted successfully - ID: " + n + ", Name: Work"}));
  EXPECT_EQ(error("delete_tag", "{\"tagId\":" + n + "}"), "Tag not found");
  // The clip holds the tag name itself in its own column, so removing the tag row leaves ["Work"]
  // in place.
  EXPECT_EQ(scalar("SELECT tags FROM clipboard_entries WHERE id = " + std::to_string(clip)), R"(["Work"])");
}

TEST_F(TagCommands, ListAndStatsOfTheOrganization) {
  sign_in("uid-b", "org-b");
  create_id("Other org");
  sign_in("uid-a", "org-a");
  // The tag of org-b already exists here, so the empty list also shows that organizations are kept
  // apart.
  EXPECT_EQ(ok("get_organization_tags"), "[]");
  EXPECT_EQ(ok("get_tag_stats"), R"({"organization_id":"org-a","tag_usage":[],"total_tags":0})");
  // Created in reverse alphabetical order, so that "Alpha" coming first proves sorting by name and
  // not by id.
  const auto b = create_id("beta");
  const auto a = create_id("Alpha");
  const auto tags = json::Value::parse(ok("get_organization_tags"));
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0]["name"], "Alpha");
  commands::Reply stats;
  const Lines lines = stdout_lines_of([&] { stats = invoke("get_tag_stats"); });
  // Unused tags are still listed, with a count of 0 and a null last use. Keys are in alphabetical
  // order here, unlike in the create reply.
  EXPECT_EQ(stats.text, R"({"organization_id":"org-a","tag_usage":[{"last_used_at":null,"tag_id":)" +
                            std::to_string(a) +
                            R"(,"tag_name":"Alpha","usage_count":0},{"last_used_at":null,"tag_id":)" +
                            std::to_string(b) + R"(,"tag_name":"beta","usage_count":0}],"total_tags":2})");
  EXPECT_EQ(lines, (Lines{"📊 Getting tag stats for organization: org-a", "✅ Found 2 tags with usage statistics"}));
}

TEST_F(TagCommands, StatsDuringCreationStayConsistent) {
  sign_in("uid-a", "org-a");
  std::atomic<bool> done{false};
  std::thread creator([&] {
    for (int i = 0; i < 40; ++i) (void)create("tag " + std::to_string(i));
    done = true;
  });
  int checked = 0;
  // The second condition forces at least one comparison even when the creator finishes before the
  // first pass.
  while (!done || checked == 0) {
    const auto r = invoke("get_tag_stats");
    ASSERT_TRUE(r.ok) << r.text;
    const auto s = json::Value::parse(r.text);
    // Total and list must describe the same moment: a tag stored between counting and listing
    // would make the total one lower than the number of entries.
    EXPECT_EQ(s["total_tags"].get<std::size_t>(), s["tag_usage"].size());
    ++checked;
  }
  creator.join();
}

TEST_F(TagCommands, SignedOutNothingIsPrintedOrChanged) {
  // There is no sign_in in this test, and each call has well-formed arguments, so the sign-in
  // check is the one that has to answer.
  const std::vector<std::pair<std::string, std::string>> calls{{"get_organization_tags", "{}"},
                                                               {"create_tag", R"({"name":"x"})"},
                                                               {"update_tag", R"({"tagId":1,"updates":{}})"},
                                                               {"delete_tag", R"({"tagId":1})"},
                                                               {"get_tag_stats", "{}"}};
  for (const auto& [name, args] : calls) {
    commands::Reply r;
    // The bindings are named in init-captures because not all compilers let a default capture
    // reach structured bindings.
    const Lines lines = stdout_lines_of([&, &name = name, &args = args] { r = invoke(name, args); });
    EXPECT_EQ(r.text, "User not logged in") << name;
    EXPECT_TRUE(lines.empty()) << name;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM tags"), "0");
}

}  // namespace
}  // namespace korvanta::clips::testing
