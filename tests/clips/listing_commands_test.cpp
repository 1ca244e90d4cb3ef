// Listing and search of the signed-in organization's clips.
#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

#include "clip_commands_fixture.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/clips/tag_text.hpp"
#include "korvanta/db/clip_side_tables.hpp"
#include "korvanta/db/long_text_pieces.hpp"
#include "korvanta/db/search_index.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

using Contents = std::vector<std::string>;

// Byte-wise sorting takes the reply's order out of the comparison, so expected lists must be
// written in byte order too: "CAFÉ noir" comes before "Café au lait" because 'A' sorts before 'a'.
// Duplicates are kept, so a clip answered twice would show.
Contents sorted_contents(const std::string& reply) {
  Contents out;
  for (const auto& e : json::Value::parse(reply)) out.push_back(e["content"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

// These tests add clips, send a list or search command and compare the reply with an expectation
// worked out in the test. Where order matters, created_at is rewritten as now() minus the id in
// minutes; ids rise as clips are added, so the first clip added becomes the newest. Several tests
// then drop a function, an index or a table the commands use and ask again, because these may
// change how an answer is found but not the answer.
class ListingCommands : public ClipCommandsTest {};

TEST_F(ListingCommands, SearchIsLiteralCaseInsensitiveAndOfTheOrganizationOnly) {
  sign_in("uid-a", "org-a");
  // Written in byte order, since the empty query at the end of the table expects exactly this list
  // from sorted_contents.
  const Contents all{"50% off", "500 items", "CAFÉ noir",   "Café au lait",
                     "a_c",     "abc",       "back\\slash", "images/org-a/0cc175b9.png"};
  for (const auto& c : all) add_clip(c, "org-a", c.starts_with("images/") ? "image" : "text");
  add_clip("café of org b", "org-b");
  add_clip("abc without organization", "");
  // Eight clips of org-a, one of org-b and one with an empty organization, which the next
  // statement turns into NULL. The query "ABC" below then shows that a clip without an
  // organization is not found, though its text matches.
  ASSERT_EQ(scalar("SELECT count(*) FROM clipboard_entries"), "10");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET organization_id = NULL WHERE organization_id = ''"));

  struct Case {
    std::string query;
    Contents found;
  };
  // In LIKE patterns %, _ and the backslash are special, so each is searched for as plain text:
  // "50%" must not find "500 items", and "a_c" must not find "abc". An image clip answers to parts
  // of the word "image" in either case, such as "mag", while "images" is one letter too long and
  // finds nothing.
  const std::vector<Case> cases{
      {.query = "café", .found = {"CAFÉ noir", "Café au lait"}},
      {.query = "É", .found = {"CAFÉ noir", "Café au lait"}},
      {.query = "ABC", .found = {"abc"}},
      {.query = "50%", .found = {"50% off"}},
      {.query = "a_c", .found = {"a_c"}},
      {.query = "\\", .found = {"back\\slash"}},
      {.query = "k\\s", .found = {"back\\slash"}},
      // An image clip is found by what it is, never by its storage key.
      {.query = "PNG", .found = {}},
      {.query = "images", .found = {}},
      {.query = "_", .found = {"a_c"}},
      {.query = "/", .found = {}},
      {.query = "Image", .found = {"images/org-a/0cc175b9.png"}},
      {.query = "mag", .found = {"images/org-a/0cc175b9.png"}},
      {.query = "org b", .found = {}},
      {.query = "", .found = all},
  };
  for (const auto& c : cases) {
    // The arguments go through json::dump because a query such as a single backslash has to be
    // escaped to be valid JSON.
    EXPECT_EQ(sorted_contents(ok("search_entries", json::dump(json::Value{{"query", c.query}}))), c.found)
        << "query " << c.query;
  }
}

TEST_F(ListingCommands, ListsAreNewestFirstWithinTheLimit) {
  sign_in("uid-a", "org-a");
  // Five more than the 100 that a list returns when no limit is given, so the cut at the default
  // can be seen.
  for (int i = 0; i < 105; ++i) add_clip("clip " + std::to_string(i), "org-a");
  add_clip("other", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  const auto newest = json::Value::parse(ok("get_my_entries"));
  ASSERT_EQ(newest.size(), 100u);
  EXPECT_EQ(newest[0]["content"], "clip 0");
  EXPECT_EQ(newest[99]["content"], "clip 99");
  EXPECT_EQ(ok("get_my_entries", R"({"limit":null})"), ok("get_my_entries"));
  // Both commands must give the same text for the same arguments.
  EXPECT_EQ(ok("get_all_entries", R"({"limit":3})"), ok("get_my_entries", R"({"limit":3})"));
  EXPECT_EQ(ok("get_my_entries", R"({"limit":0})"), "[]");
  // A negative number has the right type and is refused by the database, whose message is passed
  // on; the string below is refused as an argument, with the command's name in the message.
  EXPECT_EQ(error("get_my_entries", R"({"limit":-1})"), "error returned from database: LIMIT must not be negative");
  EXPECT_EQ(error("get_my_entries", R"({"limit":"5"})"),
            "invalid args `limit` for command `get_my_entries`: invalid type: string \"5\", expected i64");
  // A record keeps its field order.
  EXPECT_TRUE(json::Value::parse(ok("get_my_entries", R"({"limit":1})")).size() == 1);
  // Checked on the raw text, as the order of an object's members is not part of what a JSON object
  // means once parsed.
  EXPECT_TRUE(ok("get_my_entries", R"({"limit":1})").starts_with(R"([{"id":)"));

  EXPECT_EQ(json::Value::parse(ok("get_recent_entries", R"({"hours":2})")).size(), 105u);
  // Clip i has id i + 1 and is i + 1 minutes old, so ids 1 to 59 lie within the hour. Id 60 was
  // exactly an hour old when the times were set and is older by the time of the query.
  EXPECT_EQ(json::Value::parse(ok("get_recent_entries", R"({"hours":1})")).size(), 59u);
  EXPECT_EQ(ok("get_recent_entries", R"({"hours":0})"), "[]");
  // Without `hours` all 105 clips still come back, so the default reaches at least that far, and
  // the limit of 100 that get_my_entries applies does not hold here.
  EXPECT_EQ(json::Value::parse(ok("get_recent_entries")).size(), 105u);
}

TEST_F(ListingCommands, PinnedClipsOlderThanTheLimitFollowTheNewestWhenAskedFor) {
  sign_in("uid-a", "org-a");
  std::vector<std::int64_t> ids;
  ids.reserve(110);
  // The ids are kept so that clips can be pinned by their number; clip i is again the one with i
  // newer clips before it.
  for (int i = 0; i < 110; ++i) ids.push_back(add_clip("clip " + std::to_string(i), "org-a"));
  const auto theirs = add_clip("pinned of org b", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  // Clip 0 is the newest; 5 is among the newest 100; 104 and 108 are older.
  for (const auto id : {ids[5], ids[104], ids[108], theirs}) {
    // The pin of org-b's clip is set the same way, to show that asking for pinned clips does not
    // widen the list to other organizations.
    db::Query pin("UPDATE clipboard_entries SET is_pinned = true WHERE id = $1");
    pin.bind(id);
    ASSERT_TRUE(pool_->execute(pin).ok());
  }
  // Keeps the reply's order, unlike sorted_contents, because the place of the older pinned clips
  // is part of what is tested.
  const auto contents = [](const std::string& reply) {
    std::vector<std::string> out;
    for (const auto& e : json::Value::parse(reply)) out.push_back(e["content"].get<std::string>());
    return out;
  };
  const auto newest = contents(ok("get_my_entries"));
  ASSERT_EQ(newest.size(), 100u);

  struct Case {
    std::string args;
    std::vector<std::string> found;
  };
  // Clip 5 is pinned too but already among the newest 100, so it must not appear a second time;
  // only 104 and 108 are added, newest first, which makes 102 entries.
  auto with_old_pins = newest;
  with_old_pins.insert(with_old_pins.end(), {"clip 104", "clip 108"});
  // The limit bounds only the newest part, never the pinned clips after it. With limit 3 the list
  // is clips 0, 1 and 2, then every pinned clip beyond them: 5, 104 and 108. With limit 0 only the
  // pinned clips remain. False and null both mean the plain list.
  const std::vector<Case> cases{
      {R"({"with_pinned":true})", with_old_pins},
      {R"({"limit":100,"with_pinned":true})", with_old_pins},
      {R"({"limit":3,"with_pinned":true})", {"clip 0", "clip 1", "clip 2", "clip 5", "clip 104", "clip 108"}},
      {R"({"limit":0,"with_pinned":true})", {"clip 5", "clip 104", "clip 108"}},
      {R"({"with_pinned":false})", newest},
      {R"({"with_pinned":null})", newest},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contents(ok("get_my_entries", c.args)), c.found) << c.args;
    EXPECT_EQ(ok("get_all_entries", c.args), ok("get_my_entries", c.args)) << c.args;
  }
  EXPECT_EQ(error("get_my_entries", R"({"with_pinned":"yes"})"),
            "invalid args `with_pinned` for command `get_my_entries`: invalid type: string \"yes\", expected a "
            "boolean");
}

// A poll of a list that has not changed is answered by the list's version alone;
// any change to a listed clip, or a new clip, gives a new version and the list.
TEST_F(ListingCommands, AListTheCallerAlreadyHoldsIsAnsweredByItsVersionAlone) {
  sign_in("uid-a", "org-a");
  const auto first = add_clip("first", "org-a");
  add_clip("second", "org-a");
  // Added last and so the oldest once the times are set. With limit 2 it is in the list only
  // because it is pinned, which lets a later step remove it by unpinning.
  const auto old_pinned = add_clip("old pinned", "org-a");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  (void)pool_->execute(
      db::Query("UPDATE clipboard_entries SET is_pinned = true WHERE id = " + std::to_string(old_pinned)));
  // Left without braces so that further members can be appended. The order and values stay the
  // same in each call, which matters because the arguments are part of what a version answers for.
  const std::string args = R"("limit":2,"with_pinned":true)";
  // The version is pasted in unescaped, so it must hold no quote or backslash.
  const auto versioned = [&](const std::string& known) {
    return json::Value::parse(ok("get_my_entries", "{" + args + R"(,"known_version":")" + known + R"("})"));
  };

  // An empty version matches nothing, but naming one at all changes the reply from a plain array
  // to an object with `version` and `entries`. This is how a caller gets its first version.
  const auto fresh = versioned("");
  const std::string version = fresh["version"].get<std::string>();
  EXPECT_EQ(fresh["entries"], json::Value::parse(ok("get_my_entries", "{" + args + "}")));
  EXPECT_EQ(fresh["entries"].size(), 3u) << "the newest two and the older pinned clip";
  EXPECT_EQ(ok("get_my_entries", "{" + args + R"(,"known_version":")" + version + R"("})"),
            R"({"version":")" + version + R"(","unchanged":true})");
  EXPECT_EQ(ok("get_all_entries", "{" + args + R"(,"known_version":")" + version + R"("})"),
            ok("get_my_entries", "{" + args + R"(,"known_version":")" + version + R"("})"));
  // Text that is no version is not an error; it is answered with the full list.
  EXPECT_EQ(versioned("0123")["entries"], fresh["entries"]) << "a version it does not hold";
  // Every argument but the version shapes the question, also one this list does not read.
  EXPECT_TRUE(
      json::Value::parse(ok("get_my_entries", "{" + args + R"(,"other":1,"known_version":")" + version + R"("})"))
          .contains("entries"));
  // Asking another question in between does not spoil the version held for this one.
  EXPECT_TRUE(versioned(version)["unchanged"].get<bool>());

  // Held and unchanged, the list is not read: a list statement that would fail now is not noticed.
  ASSERT_TRUE(pool_->execute(db::Query("ALTER TABLE clipboard_entries RENAME COLUMN content_type TO kind")).ok());
  // With the column renamed, a statement that reads content_type fails, so an answer here shows
  // that the poll was settled before the list was read.
  EXPECT_TRUE(versioned(version)["unchanged"].get<bool>());
  ASSERT_TRUE(pool_->execute(db::Query("ALTER TABLE clipboard_entries RENAME COLUMN kind TO content_type")).ok());

  // Returns a function instead of running the statement, so the table of changes can be built
  // without touching the database. The text is captured by value because the argument is gone by
  // the time the function is called.
  const auto run = [&](const std::string& sql) {
    return [this, sql] { ASSERT_TRUE(pool_->execute(db::Query(sql)).ok()) << sql; };
  };
  struct Change {
    std::string name;
    std::function<void()> change;
    // False marks a change that gives a new version but no entries: something in the organization
    // changed, yet the listed clips are the same.
    bool list_changes;
  };
  // Set only when the step "a new clip" runs. Later steps read it through lambdas that build their
  // SQL at that moment; calling run directly in the table would have fixed the id at 0.
  std::int64_t newest_id = 0;
  // The steps build on each other and must keep this order. Unpinning drops the old clip from the
  // list, the new clip enters it, is then pinned and at last deleted. Each step moves the version,
  // so none can pass on what an earlier one did.
  const std::vector<Change> changes{
      {"edited text", run("UPDATE clipboard_entries SET content = 'first, edited' WHERE id = " + std::to_string(first)),
       true},
      {"tags", run("UPDATE clipboard_entries SET tags = '[\"work\"]' WHERE id = " + std::to_string(first)), true},
      {"unpinned", run("UPDATE clipboard_entries SET is_pinned = false WHERE id = " + std::to_string(old_pinned)),
       true},
      {"a new clip", [&] { newest_id = add_clip("newest", "org-a"); }, true},
      {"pinned",
       [&] { run("UPDATE clipboard_entries SET is_pinned = true WHERE id = " + std::to_string(newest_id))(); }, true},
      {"an old clip beyond the list",
       [&] {
         // The clip is added and moved a day back within one step, before any poll. A poll between
         // the two statements would find it among the newest and see a changed list.
         run("UPDATE clipboard_entries SET created_at = now() - interval '1 day' WHERE id = " +
             std::to_string(add_clip("old", "org-a")))();
       },
       false},
      {"deleted", [&] { run("DELETE FROM clipboard_entries WHERE id = " + std::to_string(newest_id))(); }, true},
  };
  std::string held = version;
  for (const auto& c : changes) {
    c.change();
    const auto changed = versioned(held);
    EXPECT_NE(changed["version"].get<std::string>(), held) << c.name;
    EXPECT_EQ(changed.contains("entries"), c.list_changes) << c.name;
    if (changed.contains("entries")) {
      EXPECT_EQ(changed["entries"], json::Value::parse(ok("get_my_entries", "{" + args + "}"))) << c.name;
    }
    // The new version is taken over even when no entries came with it; the next poll must then be
    // answered as unchanged, or a caller would ask for ever with a version that is out of date.
    held = changed["version"].get<std::string>();
    EXPECT_TRUE(versioned(held)["unchanged"].get<bool>()) << c.name;
  }
  // Another organization's clips do not change this list.
  const auto theirs = add_clip("theirs", "org-b");
  // Both the insert and the delete in org-b are tried, since either would move the version if
  // changes were counted over all organizations together.
  EXPECT_TRUE(versioned(held)["unchanged"].get<bool>());
  run("DELETE FROM clipboard_entries WHERE id = " + std::to_string(theirs))();
  EXPECT_TRUE(versioned(held)["unchanged"].get<bool>());

  // Without the change table every poll reads the list, and the same list is still "unchanged".
  ASSERT_TRUE(pool_->execute(db::Query("DROP TABLE " + std::string(db::kClipChangesTable) + " CASCADE")).ok());
  // CASCADE also removes the objects that depend on the table and the function, so later inserts
  // do not fail for want of them.
  ASSERT_TRUE(pool_->execute(db::Query("DROP FUNCTION clip_change_count CASCADE")).ok());
  add_clip("without the table", "org-a");
  // The version held dates from before the drop and a clip was added since, so the full list is
  // due. Its new version must then work for the next poll, still without the table.
  const auto without = versioned(held);
  ASSERT_TRUE(without.contains("entries"));
  EXPECT_EQ(without["entries"], json::Value::parse(ok("get_my_entries", "{" + args + "}")));
  EXPECT_TRUE(versioned(without["version"].get<std::string>())["unchanged"].get<bool>());

  // Without a version, or with null, the plain list as always.
  EXPECT_TRUE(ok("get_my_entries", "{" + args + R"(,"known_version":null})").starts_with("["));
  // Null counts as no version, but a number is refused like any other argument of the wrong type.
  EXPECT_EQ(error("get_my_entries", R"({"known_version":7})"),
            "invalid args `known_version` for command `get_my_entries`: invalid type: integer `7`, expected a string");
}

// A search poll naming the version held: "unchanged" while no clip of the
// organization changed (without running the search), the answer again after
// any insert, edit or delete that changes it.
TEST_F(ListingCommands, ASearchTheCallerAlreadyHoldsIsAnsweredByItsVersionAlone) {
  sign_in("uid-a", "org-a");
  const auto first = add_clip("first needle", "org-a");
  add_clip("second needle", "org-a");
  add_clip("no match", "org-a");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  // The query is an argument here so that one version can be tried against a second question;
  // everything else stays the same between calls.
  const auto search = [&](const std::string& known, const std::string& query = "needle") {
    return json::Value::parse(
        ok("search_entries", json::dump(json::Value{{"query", query}, {"limit", 10}, {"known_version", known}})));
  };
  // A function, not a stored value: it runs the search anew at each call, so a versioned answer is
  // always compared with the present state of the table.
  const auto plain = [&] { return json::Value::parse(ok("search_entries", R"({"query":"needle","limit":10})")); };

  const auto fresh = search("");
  std::string held = fresh["version"].get<std::string>();
  EXPECT_EQ(fresh["entries"], plain());
  EXPECT_EQ(fresh["entries"].size(), 2u);
  EXPECT_EQ(ok("search_entries", json::dump(json::Value{{"query", "needle"}, {"limit", 10}, {"known_version", held}})),
            R"({"version":")" + held + R"(","unchanged":true})");
  // The version belongs to the question as well as to the clips. Held for "needle", it says
  // nothing about "first", though no clip changed in between.
  EXPECT_TRUE(search(held, "first").contains("entries")) << "another question";
  // An unknown version gets the same entries as a search without one.
  EXPECT_TRUE(search("0123")["entries"] == plain()) << "a version it does not hold";

  // Held and unchanged, the search is not run: a search that would fail now is not noticed.
  ASSERT_TRUE(pool_->execute(db::Query("ALTER TABLE clipboard_entries RENAME COLUMN content_type TO kind")).ok());
  EXPECT_TRUE(search(held)["unchanged"].get<bool>());
  ASSERT_TRUE(pool_->execute(db::Query("ALTER TABLE clipboard_entries RENAME COLUMN kind TO content_type")).ok());

  const auto run = [&](const std::string& sql) {
    return [this, sql] { ASSERT_TRUE(pool_->execute(db::Query(sql)).ok()) << sql; };
  };
  // The clip named here matches the query from the start, so the edits, the pin, the tags and the
  // delete below all show in the answer.
  const std::string where_first = " WHERE id = " + std::to_string(first);
  struct Change {
    std::string name;
    std::function<void()> change;
    bool answer_changes;
  };
  // The steps run in this order on one table. The clip that does not match moves the version but
  // not the answer. The truncate comes last, while two matches are left, so the answer does
  // change, to an empty list. PostgreSQL fires no row triggers for TRUNCATE, so this step shows
  // that a change is noticed without them.
  const std::vector<Change> changes{
      {"a new match", [this] { add_clip("newest needle", "org-a"); }, true},
      {"edited text", run("UPDATE clipboard_entries SET content = 'first needle, edited'" + where_first), true},
      {"pinned", run("UPDATE clipboard_entries SET is_pinned = true" + where_first), true},
      {"tags", run("UPDATE clipboard_entries SET tags = '[\"work\"]'" + where_first), true},
      {"a clip that does not match", [this] { add_clip("another one", "org-a"); }, false},
      {"deleted", run("DELETE FROM clipboard_entries" + where_first), true},
      {"all deleted at once", run("TRUNCATE clipboard_entries CASCADE"), true},
  };
  for (const auto& c : changes) {
    c.change();
    // Polled with the version from before the change: the reply must carry a new one, and entries
    // only if the answer itself differs.
    const auto answer = search(held);
    EXPECT_NE(answer["version"].get<std::string>(), held) << c.name;
    EXPECT_EQ(answer.contains("entries"), c.answer_changes) << c.name;
    if (answer.contains("entries")) {
      EXPECT_EQ(answer["entries"], plain()) << c.name;
    }
    held = answer["version"].get<std::string>();
    EXPECT_TRUE(search(held)["unchanged"].get<bool>()) << c.name;
  }
  // Another organization's clips do not change this answer.
  add_clip("their needle", "org-b");
  // The foreign clip matches the query, so only the organization keeps it from counting.
  EXPECT_TRUE(search(held)["unchanged"].get<bool>());

  // Without the change table every poll runs the search, and the same answer is still "unchanged".
  ASSERT_TRUE(pool_->execute(db::Query("DROP TABLE " + std::string(db::kClipChangesTable) + " CASCADE")).ok());
  ASSERT_TRUE(pool_->execute(db::Query("DROP FUNCTION clip_change_count CASCADE")).ok());
  add_clip("needle without the table", "org-a");
  // With the table gone the search runs each time, and the added match has to appear; the version
  // that comes with it still settles the poll after it.
  const auto without = search(held);
  ASSERT_TRUE(without.contains("entries"));
  EXPECT_EQ(without["entries"], plain());
  EXPECT_TRUE(search(without["version"].get<std::string>())["unchanged"].get<bool>());

  EXPECT_EQ(error("search_entries", R"({"query":"needle","known_version":7})"),
            "invalid args `known_version` for command `search_entries`: invalid type: integer `7`, expected a string");
}

// A poll's reply carries only versions the program made: any other text named
// as the version held, however close to one it made, is answered in full, and
// the reply stays one JSON object of its two members.
TEST_F(ListingCommands, AVersionTheProgramDidNotMakeIsAnsweredInFull) {
  sign_in("uid-a", "org-a");
  add_clip("first needle", "org-a");
  add_clip("second needle", "org-a");
  struct Poll {
    std::string command;
    json::Value args;
  };
  // The same odd versions are tried on the search and on the list, as both commands take a version
  // from the caller and answer with one.
  for (const auto& poll : std::vector<Poll>{{"search_entries", {{"query", "needle"}, {"limit", 10}}},
                                            {"get_my_entries", {{"limit", 10}}}}) {
    // Works on a copy, so poll.args stays without a version for the plain call. json::dump escapes
    // quotes and control characters, so each odd text reaches the command exactly as written.
    const auto call = [&](const std::string& known) {
      auto args = poll.args;
      args["known_version"] = known;
      return ok(poll.command, json::dump(args));
    };
    const std::string plain = ok(poll.command, json::dump(poll.args));
    const std::string held = json::Value::parse(call(""))["version"].get<std::string>();
    // Confirms first that the true version is accepted. Without this, the full answers below could
    // come from a command that accepts no version at all.
    ASSERT_EQ(call(held), R"({"version":")" + held + R"(","unchanged":true})") << poll.command;
    std::string other_seal = held;
    // Changes only the last character and always to another one: '0' becomes '1', anything else
    // becomes '0'. The result has the right length and form but was never given out.
    other_seal.back() = other_seal.back() == '0' ? '1' : '0';
    // The quoted forms would break the reply or add members to it if the caller's text were copied
    // into it; the long ones would make it grow. Cutting at the last '-' relies on a version
    // containing one, as without it the whole version would be left and count as held.
    const std::vector<std::string> not_made{
        held + "\"",
        held + "\\",
        held + "\"}",
        held + R"(","entries":[],"x":")",
        held + std::string("\x01\n\t\x1f", 4),
        held + std::string(10 * 1024, 'f'),
        std::string(10 * 1024, '-') + held,
        "\"" + held,
        other_seal,
        held.substr(0, held.rfind('-')),
        "---",
        "-",
    };
    for (const auto& known : not_made) {
      const std::string reply = call(known);
      // Parsed without exceptions, so a malformed reply becomes a discarded value and the
      // assertion can print the start of the text.
      const auto parsed = json::Value::parse(reply, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << poll.command << ": " << reply.substr(0, 200);
      ASSERT_TRUE(parsed.is_object()) << reply.substr(0, 200);
      // Exactly `version` and `entries`, and the version is the one already held, because no clip
      // changes during the loop.
      EXPECT_EQ(parsed.size(), 2u) << reply.substr(0, 200);
      EXPECT_EQ(parsed["version"], held) << reply.substr(0, 200);
      EXPECT_EQ(parsed["entries"], json::Value::parse(plain)) << poll.command << ": " << known.substr(0, 80);
    }
  }
}

// Asked for previews, the lists and the search send each text's first
// characters (never part of a character), its whole length in bytes and
// whether it was cut; image clips and callers that do not ask are unchanged.
TEST_F(ListingCommands, PreviewsBoundEachTextAtACharacterWithItsWholeLength) {
  sign_in("uid-a", "org-a");
  // "a", "é", "€" and "😀" are one, two, three and four bytes in UTF-8.
  const std::string mixed = "a\u00e9\u20ac\U0001F600";
  // The bound counts characters and the length counts bytes. For `mixed`, four characters in 1 + 2
  // + 3 + 4 = 10 bytes, a bound of 2 gives "aé", a length of 10 and a cut; a bound of 4 gives the
  // whole text, still with length 10, and no cut. A text exactly as long as the bound is not cut
  // either.
  struct Case {
    std::string name;
    std::string content;
    // Only the image case sets another type. Its content is a storage key, which would be useless
    // if shortened, so the bound does not apply to it.
    std::string content_type = "text";
    std::int64_t chars;
    std::string preview;
    bool cut;
  };
  const std::vector<Case> cases{
      {.name = "empty", .content = "", .chars = 3, .preview = "", .cut = false},
      {.name = "shorter than the bound", .content = "ab", .chars = 3, .preview = "ab", .cut = false},
      {.name = "exactly at the bound", .content = "abc", .chars = 3, .preview = "abc", .cut = false},
      {.name = "one over the bound", .content = "abcd", .chars = 3, .preview = "abc", .cut = true},
      {.name = "two-byte character at the bound", .content = mixed, .chars = 2, .preview = "a\u00e9", .cut = true},
      {.name = "three-byte character at the bound",
       .content = mixed,
       .chars = 3,
       .preview = "a\u00e9\u20ac",
       .cut = true},
      {.name = "four-byte character, all of it", .content = mixed, .chars = 4, .preview = mixed, .cut = false},
      {.name = "multi-byte only", .content = "\u20ac\u20ac\u20ac", .chars = 1, .preview = "\u20ac", .cut = true},
      {.name = "newlines and quotes kept", .content = "\"x\"\n\ty\\z", .chars = 4, .preview = "\"x\"\n", .cut = true},
      {.name = "image key untouched",
       .content = "images/org-a/0123456789abcdef.png",
       .content_type = "image",
       .chars = 3,
       .preview = "images/org-a/0123456789abcdef.png",
       .cut = false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so every list below has exactly one clip and list[0]
    // is the one just added.
    execute("TRUNCATE clipboard_entries CASCADE");
    const auto id = add_clip(c.content, "org-a", c.content_type);
    const std::string bound = R"("preview_chars":)" + std::to_string(c.chars);
    // The empty query finds every clip, so the search can be held to the same expectations as the
    // two lists.
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"get_my_entries", "{" + bound + "}"},
             {"get_all_entries", R"({"with_pinned":true,)" + bound + "}"},
             {"search_entries", R"({"query":"",)" + bound + "}"},
         }) {
      const auto list = json::Value::parse(ok(command, args));
      ASSERT_EQ(list.size(), 1u) << c.name << " " << command;
      const auto& clip = list[0];
      EXPECT_EQ(clip["id"].get<std::int64_t>(), id) << c.name << " " << command;
      EXPECT_EQ(clip["content"].get<std::string>(), c.preview) << c.name << " " << command;
      // size() of a std::string counts bytes, which is the unit the reply uses; it is the length
      // of the whole text, not of the preview.
      EXPECT_EQ(clip["content_length"].get<std::int64_t>(), static_cast<std::int64_t>(c.content.size()))
          << c.name << " " << command;
      EXPECT_EQ(clip["content_cut"].get<bool>(), c.cut) << c.name << " " << command;
      EXPECT_EQ(clip["content_type"].get<std::string>(), c.content_type) << c.name << " " << command;
    }
    // Not asked: the text whole, and the reply as it always was.
    const auto whole = ok("get_my_entries");
    EXPECT_EQ(json::Value::parse(whole)[0]["content"].get<std::string>(), c.content) << c.name;
    // The raw reply is searched, so the extra members must be absent altogether and not merely
    // null. A bound of null must give the very same text as none.
    EXPECT_EQ(whole.find("content_length"), std::string::npos) << c.name;
    EXPECT_EQ(whole, ok("get_my_entries", R"({"preview_chars":null})")) << c.name;
  }
}

// A long text is cut by the server: the reply's size follows the bound, and
// every other field, the order and the pinned clips are those of the whole list.
TEST_F(ListingCommands, APreviewListIsTheWholeListWithBoundedTexts) {
  sign_in("uid-a", "org-a");
  // Three MiB, far above the size allowed for the preview reply below, so a text sent whole by
  // mistake cannot go unnoticed.
  const std::string long_text(3 * 1024 * 1024, 'x');
  add_clip(long_text + " needle", "org-a");
  add_clip("short needle", "org-a");
  add_clip("images/org-a/needle.png", "org-a", "image");
  const auto old_pinned = add_clip("old pinned needle", "org-a");
  // The first clip added is the newest.
  execute("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'");
  // The fourth newest clip, so limit 3 reaches it only through its pin.
  execute("UPDATE clipboard_entries SET is_pinned = true WHERE id = " + std::to_string(old_pinned));
  struct Listing {
    std::string command;
    std::string args;
    std::size_t clips;
  };
  // The list has 4 clips, the newest three and the older pinned one. The search has 3, because
  // "needle" stands in the image clip's key and such a key is not searched.
  for (const auto& [command, args, clips] : std::vector<Listing>{
           {.command = "get_my_entries", .args = R"("limit":3,"with_pinned":true)", .clips = 4},
           {.command = "search_entries", .args = R"("query":"needle")", .clips = 3},
       }) {
    const auto whole = json::Value::parse(ok(command, "{" + args + "}"));
    const auto previews_text = ok(command, "{" + args + R"(,"preview_chars":100})");
    // Three or four entries of at most 100 characters each, plus their other fields, fit well
    // within this size.
    EXPECT_LT(previews_text.size(), 4096u) << command;
    auto previews = json::Value::parse(previews_text);
    ASSERT_EQ(whole.size(), clips) << command;
    ASSERT_EQ(previews.size(), whole.size()) << command;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const auto text = whole[i]["content"].get<std::string>();
      const bool is_text = whole[i]["content_type"].get<std::string>() != "image";
      // substr counts bytes, which equals characters here only because all these texts are ASCII.
      EXPECT_EQ(previews[i]["content"].get<std::string>(), is_text ? text.substr(0, 100) : text) << command << i;
      EXPECT_EQ(previews[i]["content_length"].get<std::int64_t>(), static_cast<std::int64_t>(text.size())) << command;
      EXPECT_EQ(previews[i]["content_cut"].get<bool>(), is_text && text.size() > 100) << command << i;
      // Takes back what a preview may change: the two extra members go and the full text returns.
      // What is left must equal the whole list, so any other difference in a field, in the order
      // or in the number of clips fails the comparison below.
      previews[i].erase("content_length");
      previews[i].erase("content_cut");
      previews[i]["content"] = text;
    }
    EXPECT_EQ(previews, whole) << command;
  }
  // A search poll asking for another bound is another question, never "unchanged".
  const auto versioned = [&](const std::string& known, int chars) {
    return json::Value::parse(
        ok("search_entries",
           json::dump(json::Value{{"query", "needle"}, {"preview_chars", chars}, {"known_version", known}})));
  };
  // The bound is part of the question. Holding the version for 100 characters must not settle a
  // poll for 200, since the caller would keep texts that are too short.
  const auto held = versioned("", 100)["version"].get<std::string>();
  EXPECT_TRUE(versioned(held, 100)["unchanged"].get<bool>());
  const auto other = versioned(held, 200);
  ASSERT_TRUE(other.contains("entries"));
  // The long text begins with more than 200 times 'x', so its preview at the new bound is exactly
  // 200 bytes.
  EXPECT_TRUE(std::any_of(other["entries"].begin(), other["entries"].end(),
                          [](const json::Value& e) { return e["content"].get<std::string>().size() == 200; }));

  // The largest bound accepted is 2147483647, and 2147483648 is the first above it. Numbers out of
  // range get a message of their own, while a string is refused for its type before any range
  // applies.
  for (const auto& [bad, message] : std::vector<std::pair<std::string, std::string>>{
           {"0", "preview_chars must be between 1 and 2147483647: 0"},
           {"-5", "preview_chars must be between 1 and 2147483647: -5"},
           {"2147483648", "preview_chars must be between 1 and 2147483647: 2147483648"},
           {R"("5")",
            "invalid args `preview_chars` for command `get_my_entries`: invalid type: string \"5\", expected i64"},
       }) {
    EXPECT_EQ(error("get_my_entries", R"({"preview_chars":)" + bad + "}"), message) << bad;
  }
  EXPECT_EQ(error("search_entries", R"({"query":"x","preview_chars":0})"),
            "preview_chars must be between 1 and 2147483647: 0");
}

TEST_F(ListingCommands, SearchAnswersAtMostTheLimitNewestFirst) {
  sign_in("uid-a", "org-a");
  // More than the default of 100, so a search without a limit must leave 30 matches out, and a
  // limit of 500 must reach all 130.
  for (int i = 0; i < 130; ++i) add_clip("needle " + std::to_string(i), "org-a");
  add_clip("needle of org b", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  const auto found = [&](const std::string& args) {
    std::vector<std::string> out;
    for (const auto& e : json::Value::parse(ok("search_entries", args))) out.push_back(e["content"].get<std::string>());
    return out;
  };
  // Builds the expected texts from the numbering: needle 0 is the newest, so the n newest are
  // simply 0 to n - 1, and for 0 the list is empty.
  const auto newest = [](int n) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back("needle " + std::to_string(i));
    return out;
  };
  EXPECT_EQ(found(R"({"query":"NEEDLE"})"), newest(100));
  EXPECT_EQ(found(R"({"query":"needle","limit":null})"), newest(100));
  EXPECT_EQ(found(R"({"query":"needle","limit":7})"), newest(7));
  // A limit above the number of matches returns them all, and none from org-b, whose clip also
  // holds the word.
  EXPECT_EQ(found(R"({"query":"needle","limit":500})"), newest(130));
  EXPECT_EQ(found(R"({"query":"needle","limit":0})"), newest(0));
  EXPECT_EQ(error("search_entries", R"({"query":"needle","limit":-1})"),
            "error returned from database: LIMIT must not be negative");
  EXPECT_EQ(error("search_entries", R"({"query":"needle","limit":"5"})"),
            "invalid args `limit` for command `search_entries`: invalid type: string \"5\", expected i64");
}

// Whichever way a search runs (the newest clips filled the limit; the trigram
// index, the short search index or a walk of every clip found the rest), it
// answers the same clips; without the short search index too, and without
// what is kept beside the long texts.
TEST_F(ListingCommands, SearchFindsTheSameClipsWhereverTheyLie) {
  sign_in("uid-a", "org-a");
  constexpr int kClips = 200;
  // Two image clips, one at a number that would otherwise get " zq". Since they are answered by
  // their type, not by their key, the expectation treats them apart.
  const auto image = [](int i) { return i == 172 || i == 196; };
  // Both the fill and the expectation call this, so the text of a clip is decided by its number
  // alone. Clip 182, for instance, is "clip 182 common zq": even, at least 180 and divisible by 7.
  // The rare words begin at 150 or later so that the newest clips hold none of them.
  const auto text = [&](int i) {
    if (image(i)) return "images/org-a/" + std::to_string(i) + ".png";
    std::string t = "clip " + std::to_string(i);
    if (i % 2 == 0) t += " common";
    if (i >= 150 && i % 10 == 3) t += " rarities";
    if (i >= 180 && i % 7 == 0) t += " zq";
    if (i == 185) t += " ünï";
    if (i == 187) t += "  gap zq xy";
    // Longer than the short search index reads: looked at on every short search.
    if (i == 190) t += " " + std::string(120'000, 'x') + " ünï zq";
    if (i == 199) t += " ж";
    return t;
  };
  for (int i = 0; i < kClips; ++i) add_clip(text(i), "org-a", image(i) ? "image" : "text");
  add_clip("common rarities zq Ж ünï of org b", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  // Works out the answer without the database: it walks from clip 0, the newest, and stops at the
  // limit. tolower handles single bytes and so lowers only ASCII here, which is enough because the
  // other letters in the texts are lower case already. An image is judged by the flag alone, never
  // by its text.
  const auto expected = [&](const std::string& needle, std::int64_t limit, bool images) {
    std::vector<std::string> out;
    for (int i = 0; i < kClips && static_cast<std::int64_t>(out.size()) < limit; ++i) {
      std::string lower = text(i);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (image(i) ? images : lower.find(needle) != std::string::npos) out.push_back(text(i));
    }
    return out;
  };
  struct Case {
    std::string query;
    std::string needle;  // the query as the clips' lower-cased text holds it
    std::int64_t limit;
    bool images = false;  // whether the query finds image clips
  };
  // Queries and limits are chosen so that each way of searching gets its turn. An example: "ZQ"
  // with limit 2 expects clip 182, then clip 187, whose text is "clip 187  gap zq xy"; clips 189
  // and 190 hold it too but are older.
  const std::vector<Case> cases{
      {.query = "common", .needle = "common", .limit = 3},      // filled among the newest
      {.query = "common", .needle = "common", .limit = 100},    // all 100 found near the top
      {.query = "Rarities", .needle = "rarities", .limit = 3},  // older than the window: the trigram index
      {.query = "rarities", .needle = "rarities", .limit = 100},
      {.query = "ZQ", .needle = "zq", .limit = 2},  // too short for trigrams: the short search index
      {.query = "zq", .needle = "zq", .limit = 100},
      {.query = "Q", .needle = "q", .limit = 100},
      {.query = " C", .needle = " c", .limit = 200},  // in half the clips, fewer than the limit
      {.query = "Ж", .needle = "ж", .limit = 5},
      {.query = "ÜN", .needle = "ün", .limit = 5},
      {.query = "Ï", .needle = "ï", .limit = 5},
      {.query = "  ", .needle = "  ", .limit = 5},
      {.query = "q x", .needle = "q x", .limit = 5},  // no trigram in it either
      {.query = "AG", .needle = "ag", .limit = 5, .images = true},
      {.query = "e", .needle = "e", .limit = 100, .images = true},
      {.query = "pn", .needle = "pn", .limit = 5},
      {.query = "clip 1", .needle = "clip 1", .limit = 100},
      {.query = "clip 199", .needle = "clip 199", .limit = 1},
  };
  // Every case runs again after each drop, and `how` names the state in a failure. The drops are
  // not undone, so each state lacks what the one before lacked.
  const auto check = [&](const std::string& how) {
    for (const auto& c : cases) {
      std::vector<std::string> got;
      for (const auto& e :
           json::Value::parse(ok("search_entries", json::dump(json::Value{{"query", c.query}, {"limit", c.limit}})))) {
        got.push_back(e["content"].get<std::string>());
      }
      EXPECT_EQ(got, expected(c.needle, c.limit, c.images)) << how << ": " << c.query << " limit " << c.limit;
    }
  };
  check("with the short search index");
  // CASCADE takes along whatever is built on this function, an index included, since PostgreSQL
  // would otherwise refuse to drop it.
  ASSERT_TRUE(pool_->execute(db::Query("DROP FUNCTION clip_search_pieces(text, text) CASCADE")).ok());
  check("without it");
  // Nor what is kept beside the long texts: every text is read.
  ASSERT_TRUE(pool_->execute(db::Query("DROP FUNCTION clip_long_text_like(bigint, text, text)")).ok());
  check("without it and the long texts' kept copies");
}

// A short query held by many clips, none of them among the newest: the walk of
// the newest clips finds the newest matches, and the index part, which would
// fetch every match before sorting them, yields nothing.
TEST_F(ListingCommands, AShortQueryWhoseMatchesAreManyButOldIsAnsweredByTheWalk) {
  sign_in("uid-a", "org-a");
  // Clip g is the g-th newest: 30 % of the clips hold "zq", none of the newest 200.
  ASSERT_TRUE(
      pool_
          ->execute(db::Query(
              "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, "
              "timestamp, created_at, organization_id) SELECT 'clip ' || g || CASE WHEN g > 200 AND g % 10 < 3 "
              "THEN ' zq' ELSE '' END, 'text', md5(g::text), 'Editor', 'notes', now() - g * interval '1 minute', "
              "now() - g * interval '1 minute', 'org-a' FROM generate_series(1, 3000) g"))
          .ok());
  // Refreshes the planner's statistics after the bulk insert; the plan examined below depends on
  // what the planner knows about 3000 rows.
  ASSERT_TRUE(pool_->execute(db::Query("ANALYZE clipboard_entries")).ok());
  struct Case {
    std::string query;
    std::int64_t limit;
  };
  for (const Case& c : std::vector<Case>{{"zq", 10}, {"ZQ", 100}, {"z", 40}}) {
    std::vector<std::string> expected;
    // The first match is clip 201, then 202, 210, 211, 212, 220 and so on, three in every ten.
    // There are 840 up to clip 3000, so the loop ends long before it runs out of clips for a limit
    // of at most 100.
    for (int g = 201; static_cast<std::int64_t>(expected.size()) < c.limit; ++g) {
      if (g % 10 < 3) expected.push_back("clip " + std::to_string(g) + " zq");
    }
    std::vector<std::string> got;
    for (const auto& e :
         json::Value::parse(ok("search_entries", json::dump(json::Value{{"query", c.query}, {"limit", c.limit}})))) {
      got.push_back(e["content"].get<std::string>());
    }
    EXPECT_EQ(got, expected) << c.query;

    // The statement is built by the program's own function and then run under EXPLAIN ANALYZE,
    // which executes it and reports the rows each part produced. Right results alone would not
    // show whether the index part had fetched every match.
    const auto statement = search_entries_query("org-a", c.query, c.limit, ShortQueries::by_pieces);
    auto plan = pool_->fetch(statement.with_sql("EXPLAIN ANALYZE " + statement.sql()));
    ASSERT_TRUE(plan.ok()) << plan.error().text();
    // The part after the walk ("found", every match through the index) yields nothing.
    std::string plan_text;
    std::string after_walk;
    for (std::size_t i = 0; i < plan->size(); ++i) {
      const auto line = *(*plan)[i].text("QUERY PLAN");
      // Compares what has been collected before the present line is added. When it ends in the
      // heading "CTE found", the present line is the top node of that part, and this is the one to
      // examine.
      if (plan_text.ends_with("CTE found\n")) after_walk = line;
      plan_text += line + "\n";
    }
    // Either form is good: the part ran once and gave no rows, or it was never started. On failure
    // the whole plan is printed.
    EXPECT_TRUE(after_walk.find(" rows=0 loops=1)") != std::string::npos ||
                after_walk.find("never executed") != std::string::npos)
        << c.query << ":\n"
        << plan_text;
  }
}

// A short search answers each long text by the pieces kept for it, never by
// reading the text; a long text whose pieces are missing is read.
TEST_F(ListingCommands, AShortSearchAnswersLongTextsByTheirKeptPieces) {
  sign_in("uid-a", "org-a");
  // The filler alone has kLongTextBytes bytes, so A, B, C and E go past that size with what is
  // added to it, while D stays short.
  const std::string filler(db::kLongTextBytes, 'k');
  const auto a = add_clip("A " + filler + " zq", "org-a");
  const auto b = add_clip("B zq " + filler, "org-a");
  const auto c = add_clip("C " + filler + " pz", "org-a");
  add_clip("D short zq", "org-a");
  add_clip("E " + filler + " zq of org b", "org-b");
  (void)pool_->execute(db::Query("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'"));
  ASSERT_TRUE(db::take_long_text_pieces(*pool_).ok());
  // The first letter names the clip and keeps a failure readable, as the texts themselves are very
  // long. The order is the reply's, newest first.
  const auto found = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& e : json::Value::parse(ok("search_entries", json::dump(json::Value{{"query", query}})))) {
      out.push_back(e["content"].get<std::string>().substr(0, 1));
    }
    return out;
  };
  // Overwrites the kept pieces without touching the text. The two then disagree, and the answer
  // tells which of them was used.
  const auto kept = [&](std::int64_t id, const std::string& pieces) {
    ASSERT_TRUE(pool_
                    ->execute(db::Query("UPDATE " + std::string(db::kLongTextPiecesTable) + " SET pieces = '" + pieces +
                                        "' WHERE clip_id = " + std::to_string(id)))
                    .ok());
  };
  struct Case {
    std::string query;
    Contents found;
  };
  const auto check = [&](const std::string& how, const std::vector<Case>& cases) {
    for (const auto& one : cases) EXPECT_EQ(found(one.query), one.found) << how << ": " << one.query;
  };
  // "k z" finds A alone: B has its "zq" before the filler, in C the filler is followed by " pz",
  // and D is "D short zq".
  check("as stored", {{"ZQ", {"A", "B", "D"}}, {"z", {"A", "B", "C", "D"}}, {"k z", {"A"}}, {"PZ", {"C"}}});
  // Pieces that do not hold the query: the text, which does, is not read.
  kept(a, "{}");
  // C keeps pieces for "k" but none with a z, so "k" still finds it. A has an empty list and is
  // not found even by "k", which fills its text.
  kept(c, "{k,\" \",\"k \"}");
  check("pieces without them", {{"zq", {"B", "D"}}, {"k z", {}}, {"k", {"B", "C"}}});
  // A long text without kept pieces is read.
  ASSERT_TRUE(pool_
                  ->execute(db::Query("DELETE FROM " + std::string(db::kLongTextPiecesTable) +
                                      " WHERE clip_id = " + std::to_string(a)))
                  .ok());
  // Only the row of A was removed, so A comes back for "zq" because its text is read, with B and D
  // as before.
  check("no pieces", {{"zq", {"A", "B", "D"}}});
  // A new text of a long text is answered by its own pieces.
  ASSERT_TRUE(pool_
                  ->execute(db::Query("UPDATE clipboard_entries SET content = 'B " + filler +
                                      "' WHERE id = " + std::to_string(b)))
                  .ok());
  check("edited", {{"zq", {"A", "D"}}});
  ASSERT_TRUE(db::take_long_text_pieces(*pool_).ok());
  // The edited B no longer holds "zq" but still holds "k", both before and after its new pieces
  // are taken.
  check("edited, its pieces taken", {{"zq", {"A", "D"}}, {"k", {"A", "B", "C"}}});
}

// Long texts among the newest clips and beyond them are found the same before
// and after their lower-cased copies are kept, by every kind of search (a
// trigram query, a short one, with a tag, filled by the walk of the newest or
// through the indexes), as a plain ILIKE over every clip finds them; once kept,
// the copy answers in place of the text.
TEST_F(ListingCommands, LongTextsAreFoundTheSameBeforeAndAfterTheirLowerCasedCopyIsKept) {
  sign_in("uid-a", "org-a");
  const std::string filler(db::kLongTextBytes, 'k');
  std::string wide;  // about 120 KB of CJK characters
  // Odd positions get 字 and even ones 文, three bytes each, so 40,000 characters make 120,000
  // bytes. The text holds 文字文 throughout.
  for (int i = 0; i < 40'000; ++i) wide += i % 2 ? "字" : "文";
  // Newest first; the window of the newest clips is 30 clips for a trigram query of limit 2, 50 for a short one.
  std::vector<std::string> texts;
  std::vector<std::int64_t> tagged;
  // Clips 0 and 10 are long and lie within both windows; 80 and 110 are long and lie beyond them.
  // The short clips 60, 90 and 100 hold the same words, so long and short texts have to be merged
  // in the right order: "zebra" finds 0, 10, 60, 80, 100 and 110.
  for (int i = 0; i < 120; ++i) {
    std::string t = "clip " + std::to_string(i);
    if (i == 0) t = "Alpha " + filler + " Ünïcode ZEBRA";
    if (i == 10) t = "Beta " + filler + " zebra crossing";
    if (i == 80) t = "Gamma " + filler + " ZEBRA ünï 50%_off";
    if (i == 110) t = "Delta " + wide + " 中文符号 Zebra";
    if (i == 60 || i == 100) t += " zebra";
    if (i == 90) t += " ünï";
    texts.push_back(t);
  }
  std::vector<std::int64_t> ids;
  for (const auto& t : texts) ids.push_back(add_clip(t, "org-a"));
  add_clip("Epsilon " + filler + " zebra of org b", "org-b");
  // The tagged clips are two long ones and a short one, all outside the window of the newest
  // clips.
  for (const int i : {80, 90, 110}) {
    execute("UPDATE clipboard_entries SET tags = '[\"work\"]' WHERE id = " + std::to_string(ids[i]));
  }
  execute("UPDATE clipboard_entries SET created_at = now() - id * interval '1 minute'");
  execute("ANALYZE clipboard_entries");
  struct Case {
    std::string query;
    std::int64_t limit;
    std::optional<std::string> tag;
  };
  // "%_o" stands in clip 80 and "% _" nowhere, which shows that both signs are taken as plain
  // text. 字符 has both its characters in clip 110, but never side by side, so it must find nothing.
  // The empty query with a tag asks for the tag alone.
  const std::vector<Case> cases{
      {"zebra", 2, {}},     {"ZEBRA", 3, {}},  {"zebra", 100, {}},     {"crossing", 1, {}}, {"Ünï", 2, {}},
      {"ÜNÏ", 100, {}},     {"ünïc", 100, {}}, {"中文", 5, {}},        {"字符", 5, {}},     {"文字文", 5, {}},
      {"zq", 5, {}},        {"ze", 100, {}},   {"Z", 100, {}},         {"a z", 100, {}},    {"% _", 100, {}},
      {"%_o", 100, {}},     {"k z", 100, {}},  {"zebra", 100, "work"}, {"", 100, "work"},   {"ÜN", 100, "work"},
      {"nothing", 100, {}},
  };
  // Every clip of the organization holding the query, newest first, by a plain ILIKE of each text.
  const auto expected = [&](const Case& c) {
    db::Query q(
        "SELECT content FROM clipboard_entries WHERE organization_id = 'org-a' AND content ILIKE $1 AND ($2::text "
        "IS NULL OR tags = '[\"' || $2 || '\"]') ORDER BY created_at DESC LIMIT $3");
    // An absent tag is bound as NULL, which switches the tag condition off. Comparing the whole
    // tags text is enough here, because the tagged clips hold exactly one tag in one spelling.
    q.bind(search_pattern(c.query)).bind(c.tag).bind(c.limit);
    auto rows = pool_->fetch(q);
    // EXPECT is used since ASSERT cannot stand in a function that returns a value. The loop tests
    // rows.ok() again, so a failed query gives an empty list and not an access to missing rows.
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    Contents out;
    for (std::size_t i = 0; rows.ok() && i < rows->size(); ++i) out.push_back(*(*rows)[i].text("content"));
    return out;
  };
  const auto found = [&](const Case& c) {
    json::Value args{{"query", c.query}, {"limit", c.limit}};
    if (c.tag) args["tag"] = *c.tag;
    Contents out;
    for (const auto& e : json::Value::parse(ok("search_entries", json::dump(args)))) {
      out.push_back(e["content"].get<std::string>());
    }
    return out;
  };
  const auto check = [&](const std::string& when) {
    for (const auto& c : cases) {
      EXPECT_EQ(found(c), expected(c)) << when << ": " << c.query << " limit " << c.limit << " " << c.tag.value_or("");
    }
  };
  // Counts the kept copies that equal the lower-cased text of their clip, so a row with an
  // outdated or a missing copy is not counted.
  const std::string kept_copies = "SELECT count(*) FROM " + std::string(db::kLongTextPiecesTable) +
                                  " p JOIN clipboard_entries c ON c.id = p.clip_id WHERE p.lowered = lower(c.content)";
  EXPECT_EQ(scalar(kept_copies), "0");
  check("before the copies are kept");
  ASSERT_TRUE(db::take_long_text_pieces(*pool_).ok());
  // Clips 0, 10, 80 and 110 and the long clip of org-b: copies are kept for every organization,
  // and none for the short texts.
  EXPECT_EQ(scalar(kept_copies), "5");
  check("with the copies kept");
  // Without their pieces, the copies alone answer.
  execute("UPDATE " + std::string(db::kLongTextPiecesTable) + " SET pieces = NULL");
  check("with the copies alone");

  // The kept copy answers, not the text: a copy made to differ from its text shows which one was read.
  execute("UPDATE " + std::string(db::kLongTextPiecesTable) +
          " SET lowered = 'only the kept copy' WHERE clip_id = " + std::to_string(ids[80]));
  // The words stand only in the altered copy, yet the clip is found and returned with its true
  // text. The other way round, clip 80 no longer answers to "zebra" or "ün", though its text still
  // holds both, which leaves 110 and 90 as the only tagged matches.
  EXPECT_EQ(found({"Kept COPY", 100, {}}), (Contents{texts[80]}));
  EXPECT_EQ(found({"zebra", 100, "work"}), (Contents{texts[110]}));
  EXPECT_EQ(found({"ün", 100, "work"}), (Contents{texts[90]}));
}

// A tag answers the organization's newest clips holding it, wherever they lie
// in the history, through the tag index; with a text, the clips holding both.
TEST_F(ListingCommands, ATagFindsTheNewestClipsHoldingItOverTheWholeHistory) {
  sign_in("uid-a", "org-a");
  constexpr int kClips = 3000;
  // Clip g is g minutes old; "needle" in every tenth.
  db::Query fill(
      "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, "
      "created_at, organization_id) SELECT CASE WHEN g = 1500 THEN 'images/org-a/1500.png' ELSE 'clip ' || g || "
      "CASE WHEN g % 10 = 0 THEN ' needle' ELSE '' END END, CASE WHEN g = 1500 THEN 'image' ELSE 'text' END, "
      "md5(g::text), 'Editor', 'notes', now(), now() - g * interval '1 minute', 'org-a' "
      "FROM generate_series(1, $1) g");
  // The cast gives the parameter the 64-bit integer type that the statement's generate_series is
  // called with.
  fill.bind(static_cast<std::int64_t>(kClips));
  ASSERT_TRUE(pool_->execute(fill).ok());
  // Finds the clip by its number through content_hash, which the fill set to md5 of that number;
  // the bulk insert returned no ids. The organization is named too, so only the filled clips can
  // be meant.
  const auto tag = [&](int g, const std::string& tags) {
    db::Query q("UPDATE clipboard_entries SET tags = $1 WHERE organization_id = 'org-a' AND content_hash = md5($2)");
    q.bind(tags).bind(std::to_string(g));
    ASSERT_TRUE(pool_->execute(q).ok());
  };
  tag(2, R"(["work"])");
  tag(30, R"(["home", "work"])");
  tag(700, R"(["Work"])");
  tag(1500, R"(["work"])");  // the image
  tag(2990, R"(["work","home"])");
  tag(2999, R"(["work"])");
  tag(40, R"(["home"])");
  tag(50, R"(["work")");  // not a list: no tags
  // The older escaped form, as the page reads it too.
  tag(60, R"([\"work\"])");
  tag(2995, R"( [\"home\", \"work\"] )");
  // Holds both the tag and the word "needle", so it would appear in several cases below if the
  // organization were left out of the condition.
  const auto theirs = add_clip("clip of org b needle", "org-b");
  ASSERT_TRUE(
      pool_->execute(db::Query("UPDATE clipboard_entries SET tags = '[\"work\"]' WHERE id = " + std::to_string(theirs)))
          .ok());
  ASSERT_TRUE(pool_->execute(db::Query("ANALYZE clipboard_entries")).ok());

  const auto found = [&](const json::Value& args) {
    std::vector<std::string> out;
    for (const auto& e : json::Value::parse(ok("search_entries", json::dump(args)))) {
      out.push_back(e["content"].get<std::string>());
    }
    return out;
  };
  struct Case {
    json::Value args;
    std::vector<std::string> found;
  };
  // Clips 2990 to 2999 are among the oldest of 3000, so finding them shows that a tag is not
  // looked for among the newest only. Names match exactly: "Work" finds clip 700 alone, and "work
  // " with a space finds nothing. The text part keeps its usual rules, so "image" finds the tagged
  // image. A null tag is the same as none.
  const std::vector<Case> cases{
      {.args = {{"query", ""}, {"tag", "work"}},
       .found = {"clip 2", "clip 30 needle", "clip 60 needle", "images/org-a/1500.png", "clip 2990 needle", "clip 2995",
                 "clip 2999"}},
      {.args = {{"query", ""}, {"tag", "work"}, {"limit", 2}}, .found = {"clip 2", "clip 30 needle"}},
      {.args = {{"query", "NEEDLE"}, {"tag", "work"}},
       .found = {"clip 30 needle", "clip 60 needle", "clip 2990 needle"}},
      {.args = {{"query", "ne"}, {"tag", "work"}}, .found = {"clip 30 needle", "clip 60 needle", "clip 2990 needle"}},
      {.args = {{"query", "clip 60"}, {"tag", "work"}}, .found = {"clip 60 needle"}},
      {.args = {{"query", "image"}, {"tag", "work"}}, .found = {"images/org-a/1500.png"}},
      {.args = {{"query", "clip 29"}, {"tag", "work"}}, .found = {"clip 2990 needle", "clip 2995", "clip 2999"}},
      {.args = {{"query", ""}, {"tag", "Work"}}, .found = {"clip 700 needle"}},
      {.args = {{"query", ""}, {"tag", "home"}},
       .found = {"clip 30 needle", "clip 40 needle", "clip 2990 needle", "clip 2995"}},
      {.args = {{"query", ""}, {"tag", "unknown"}}, .found = {}},
      {.args = {{"query", ""}, {"tag", "work "}}, .found = {}},
      {.args = {{"query", "absent text"}, {"tag", "work"}}, .found = {}},
      {.args = {{"query", "needle"}, {"tag", nullptr}, {"limit", 2}}, .found = {"clip 10 needle", "clip 20 needle"}},
  };
  const auto check = [&](const std::string& how) {
    for (const auto& c : cases) EXPECT_EQ(found(c.args), c.found) << how << ": " << json::dump(c.args);
  };
  check("with the indexes");

  // The tag index answers a rare tag: no walk through every clip.
  const auto statement = search_entries_query("org-a", "", 100, ShortQueries::by_pieces, "work");
  // Plain EXPLAIN only plans the statement and does not run it. With 8 of 3000 clips holding a
  // rare tag or close to that, the index is expected to win over a full walk, given the statistics
  // gathered above.
  auto plan = pool_->fetch(statement.with_sql("EXPLAIN " + statement.sql()));
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  std::string plan_text;
  for (std::size_t i = 0; i < plan->size(); ++i) plan_text += *(*plan)[i].text("QUERY PLAN") + "\n";
  EXPECT_NE(plan_text.find(std::string(db::kTagIndexName)), std::string::npos) << plan_text;

  ASSERT_TRUE(pool_->execute(db::Query("DROP INDEX " + std::string(db::kTagIndexName))).ok());
  ASSERT_TRUE(pool_->execute(db::Query("DROP FUNCTION clip_search_pieces(text, text) CASCADE")).ok());
  // The same table of cases must hold without the indexes, as they may speed up the search but not
  // decide what it finds.
  check("without the tag and short search indexes");
}

// The database reads a clip's tags text as the program (and the page) does: the
// string elements of one JSON array, else of the text without its backslashes
// (the older escaped form), nothing for any other text, and never an error.
TEST_F(ListingCommands, ATagIsFoundInATagsTextExactlyWhenTheProgramReadsItThere) {
  sign_in("uid-a", "org-a");
  // The list mixes valid arrays, the older escaped form and texts that fail in one particular way
  // each, such as a trailing comma, a nested array, a lone surrogate, a raw tab inside a string or
  // words after the closing bracket. No expected result is written beside them, since
  // read_tag_list gives it below.
  const std::vector<std::string> texts{R"(["work"])",
                                       R"( [ "home" , "work" ] )",
                                       "\n[\"work\"]\t",
                                       R"(["wo\u0072k"])",
                                       R"(["\ud83d\ude00","work"])",
                                       R"(["a\"b","work","c\\"])",
                                       R"(["\/","work"])",
                                       R"(["WORK"])",
                                       R"(["work "])",
                                       R"([])",
                                       R"(["work",1])",
                                       R"(["work")",
                                       R"(["work",])",
                                       R"([,"work"])",
                                       R"(["a" "work"])",
                                       R"([["work"]])",
                                       R"({"work":1})",
                                       R"("work")",
                                       "null",
                                       "",
                                       "work",
                                       R"(["\ud800","work"])",
                                       R"(["\x","work"])",
                                       "[\"wo\trk\",\"work\"]",
                                       R"(["work"] x)",
                                       R"([\"work\"])",
                                       R"([\"home\", \"work\"])",
                                       "\f[\\\"work\\\"]\v",
                                       R"(["a",\"work\"])",
                                       R"(["work",1.5e3,true,false,null,-0])",
                                       R"(["a\u0000b","work"])",
                                       R"("[\"work\"]")",
                                       R"([\"work\"] x)"};
  std::vector<std::int64_t> holding;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto id = add_clip("clip " + std::to_string(i), "org-a");
    // Text i becomes i minutes old, so the search returns the clips in the order of the list. That
    // is also the order in which `holding` collects its ids, and the two can be compared directly.
    db::Query q("UPDATE clipboard_entries SET tags = $1, created_at = now() - $2 * interval '1 minute' WHERE id = $3");
    q.bind(texts[i]).bind(static_cast<std::int64_t>(i)).bind(id);
    ASSERT_TRUE(pool_->execute(q).ok()) << texts[i];
    // The program's own reader is the measure: the database has to agree with it text by text. A
    // change to one of them that the other does not follow fails here.
    const auto names = read_tag_list(texts[i]);
    if (std::find(names.begin(), names.end(), "work") != names.end()) holding.push_back(id);
  }
  std::vector<std::int64_t> got;
  // No limit is needed, as the 33 texts stay below the default of 100. The search must also
  // succeed as a whole, so one text that made the database raise an error would fail the test for
  // all.
  for (const auto& e : json::Value::parse(ok("search_entries", R"({"query":"","tag":"work"})"))) {
    got.push_back(e["id"].get<std::int64_t>());
  }
  EXPECT_EQ(got, holding);
  EXPECT_EQ(holding.size(), 16u);  // the table above holds both kinds
}

TEST_F(ListingCommands, ATagThatIsNoTextIsTheArgumentError) {
  sign_in("uid-a", "org-a");
  struct Case {
    std::string args;
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({"query":"","tag":7})",
       "invalid args `tag` for command `search_entries`: invalid type: integer `7`, expected a string"},
      {R"({"query":"","tag":["work"]})",
       "invalid args `tag` for command `search_entries`: invalid type: sequence, expected a string"},
      {R"({"query":"","tag":true})",
       "invalid args `tag` for command `search_entries`: invalid type: boolean `true`, expected a string"},
  };
  // The message names the value by its kind, and for an array only as a sequence without its
  // content.
  for (const auto& c : cases) EXPECT_EQ(error("search_entries", c.args), c.error) << c.args;
}

TEST_F(ListingCommands, EntryByIdOfAnotherOrganizationIsNull) {
  sign_in("uid-a", "org-a");
  const auto mine = add_clip("mine", "org-a");
  const auto theirs = add_clip("theirs", "org-b");
  const auto entry = json::Value::parse(ok("get_entry_by_id", json::dump(json::Value{{"id", mine}})));
  EXPECT_EQ(entry["content"], "mine");
  // The whole record in its order of fields, taken from the reply's text. Adding, removing or
  // moving a field fails here.
  EXPECT_EQ(key_order(ok("get_entry_by_id", json::dump(json::Value{{"id", mine}}))),
            (std::vector<std::string>{"id", "content", "content_type", "content_hash", "source_app", "source_window",
                                      "timestamp", "created_at", "tags", "is_pinned", "organization_id"}));
  // A clip of another organization and an id that does not exist give the same null, so a caller
  // cannot tell them apart.
  EXPECT_EQ(ok("get_entry_by_id", json::dump(json::Value{{"id", theirs}})), "null");
  EXPECT_EQ(ok("get_entry_by_id", R"({"id":987654})"), "null");
}

TEST_F(ListingCommands, SignedOutOrWithoutPoolNothingIsRead) {
  // Every call has valid arguments, so the missing sign-in, and later the missing pool, is the
  // only reason left for it to fail.
  const std::vector<std::pair<std::string, std::string>> calls{{"get_my_entries", "{}"},
                                                               {"get_all_entries", "{}"},
                                                               {"get_recent_entries", "{}"},
                                                               {"get_entry_by_id", R"({"id":1})"},
                                                               {"search_entries", R"({"query":""})"}};
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "User not logged in") << name;
  // This dispatcher runs each task on a detached thread of its own, and its commands are
  // registered with a null pool. It then takes the fixture's place, so the calls below go to it.
  commands::Dispatcher bare([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  register_clip_commands(bare, nullptr);
  dispatcher_ = std::make_unique<commands::Dispatcher>(std::move(bare));
  // Signed in now, so the calls get past the user check and reach the one for the pool, which has
  // to answer with an error before the null pointer is used.
  sign_in("uid-a", "org-a");
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "Database pool not available") << name;
}

}  // namespace
}  // namespace korvanta::clips::testing
