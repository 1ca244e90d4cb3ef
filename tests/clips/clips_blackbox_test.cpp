// The clip, tag and purge commands through korvanta-testhost: two users of two
// organizations, each signed in through the identity stand-in on a test host of
// its own, over one database. A's calls with B's ids answer as for a missing
// row, signed out they answer "User not logged in", and B's rows stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>

#include "../app/child_process.hpp"
#include "../app/http_client.hpp"
#include "../commands/temp_dir.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/testing/fake_http_server.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::testing {
namespace {

// The identity stand-in's port, from the URL the test services export.
unsigned short identity_port() {
  const char* url = std::getenv("KORVANTA_IDENTITY_EMULATOR_URL");
  if (url == nullptr) return 0;
  const std::string s = url;
  // The port is what follows the last colon: a URL ending in ":9099" gives 9099, and atoi stops at
  // a trailing slash. Both callers that start from this value check it against 0, the result when
  // the variable is unset.
  return static_cast<unsigned short>(std::atoi(s.c_str() + s.rfind(':') + 1));
}

// Signs up an account at the stand-in; its ID token and uid.
std::pair<std::string, std::string> sign_up(const std::string& email) {
  // The body is dumped first because Content-Length needs its size in bytes.
  const std::string body =
      json::dump(json::Value{{"email", email}, {"password", "secret-password"}, {"returnSecureToken", true}});
  const auto a = send_raw(identity_port(),
                          "POST /identitytoolkit.googleapis.com/v1/accounts:signUp?key=test HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(a.status, 200) << a.raw;
  // Parsing without exceptions turns a malformed answer into a discarded value, so a bad sign-up
  // gives an empty token and uid instead of ending the test with a throw.
  const auto j = json::Value::parse(a.body, nullptr, false);
  if (j.is_discarded() || !j.contains("idToken")) return {};
  return {j["idToken"].get<std::string>(), j["localId"].get<std::string>()};
}

// One running test host with its home directory. Members are destroyed in reverse order, so child
// goes before home and the directory outlasts the object that runs the process in it. A port of 0
// means that the host did not announce one.
struct Host {
  std::unique_ptr<TempDir> home;
  std::unique_ptr<RunningChild> child;
  unsigned short port = 0;

  // The command's answer: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
  std::string call(const std::string& command, const std::string& args = "{}") const {
    return http_invoke(port, command, args).body;
  }
};

// A host on the database; `env` overrides variables of the test's environment,
// and standard error goes to a file in the host's home when asked for.
Host start_host(const std::string& database_url, std::map<std::string, std::string> env = {},
                bool keep_stderr = false) {
  Host h;
  h.home = std::make_unique<TempDir>();
  ChildOptions o;
  // Set after the caller's overrides have come in, so these two entries win over values of the
  // same name in env.
  env["DATABASE_URL"] = database_url;
  env["HOME"] = h.home->path().string();
  // Every name that env sets is dropped from the inherited environment as well, so the child sees
  // one value for it. The display and config variables are dropped without a replacement.
  std::vector<std::string> drop{"DATABASE_URL", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"};
  for (const auto& [name, v] : env) drop.push_back(name);
  o.env = environment_without(drop, env);
  o.working_dir = h.home->path().string();
  if (keep_stderr) o.stderr_file = (h.home->path() / "stderr.txt").string();
  o.args = {"--port", "0"};
  h.child = std::make_unique<RunningChild>(KORVANTA_TESTHOST, o);
  auto port = h.child->wait_for_line("🧪 Test host listening on http://127.0.0.1:", std::chrono::seconds(60));
  if (port) h.port = static_cast<unsigned short>(std::stoi(*port));
  return h;
}

// Signs the host's user in with a fresh account; the organization.
std::string sign_in_host(const Host& h, const std::string& email) {
  const auto [token, uid] = sign_up(email);
  const auto r = json::Value::parse(
      h.call("login_user", json::dump(json::Value{{"firebaseToken", token}, {"displayName", email}})));
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The organization is derived from the uid here, not read from the login reply. The purge
  // settings and tag statistics cases later compare it with what the host itself answers.
  return "org_" + uid;
}

// Builds the exact text of a success reply. The argument must already be JSON: "0" gives
// {"ok":true,"value":0}, and a string has to bring its own quotes. error, in contrast, takes plain
// text and does the quoting and escaping itself.
std::string value(const std::string& v) { return R"({"ok":true,"value":)" + v + "}"; }
std::string error(const std::string& e) { return R"({"ok":false,"error":)" + json::dump(json::Value(e)) + "}"; }

// Two hosts, each a process with a session of its own, share one database. The pool gives the test
// a direct view of the rows, so it can check what the commands did without relying on their
// replies.
class ClipsBlackBox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_NE(identity_port(), 0) << "run through scripts/with-services.sh (identity stand-in)";
    a_ = start_host(db_.url());
    ASSERT_NE(a_.port, 0) << a_.child->out_so_far();
    b_ = start_host(db_.url());
    ASSERT_NE(b_.port, 0) << b_.child->out_so_far();
    pool_ = db_.pool();
    ASSERT_NE(pool_, nullptr);
  }

  static std::string sign_in(const Host& h, const std::string& email) { return sign_in_host(h, email); }

  std::string scalar(const std::string& sql) {
    auto rows = pool_->fetch(db::Query("SELECT (" + sql + ")::text AS v"));
    EXPECT_TRUE(rows.ok());
    if (!rows.ok() || rows->empty()) return "<none>";
    auto v = (*rows)[0].optional_text("v");
    return v.ok() && *v ? **v : "NULL";
  }

  // Every column of every row of the organization's clips and tags and of its users row.
  std::string rows_of(const std::string& org) {
    return scalar(
        "SELECT string_agg(t::text, '|' ORDER BY t::text) FROM (SELECT c::text AS t FROM clipboard_entries c"
        " WHERE organization_id = '" +
        org + "' UNION ALL SELECT g::text FROM tags g WHERE organization_id = '" + org +
        "' UNION ALL SELECT u::text FROM users u WHERE organization_id = '" + org + "') x(t)");
  }

  // Writes the row directly, because the test needs a clip that is already 20 days old and
  // unpinned. That makes it a candidate for the purge calls with 0 days, and at 480 hours it also
  // lies inside the 1000 hours asked of get_recent_entries. Only the organization keeps it out of
  // those answers.
  std::int64_t insert_clip(const std::string& org, const std::string& content, const std::string& tags) {
    db::Query q(
        "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
        " created_at, tags, is_pinned, organization_id) VALUES ($1, 'text', md5($1), 'Editor', 'w',"
        " now() - interval '20 days', now() - interval '20 days', $2, false, $3) RETURNING id");
    // Binding follows the order of the placeholders; $1 is bound once and used twice, as the
    // content and as the input of md5.
    q.bind(content).bind(tags).bind(org);
    auto rows = pool_->fetch(q);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *(*rows)[0].int64("id") : 0;
  }

  // Declared first and so destroyed last, after the pool and both hosts that use the database.
  TestDatabase db_;
  Host a_, b_;
  std::shared_ptr<db::DbPool> pool_;
};

TEST_F(ClipsBlackBox, AnotherOrganizationsRowsAreMissingAndStayUntouched) {
  const std::string org_a = sign_in(a_, "a@example.org");
  const std::string org_b = sign_in(b_, "b@example.org");
  ASSERT_NE(org_a, org_b);
  const auto b_clip = insert_clip(org_b, "secret of b", R"(["b-tag"])");
  const auto b_tag_reply = json::Value::parse(b_.call("create_tag", R"({"name":"b-tag","color":"#0000ff"})"));
  ASSERT_TRUE(b_tag_reply["ok"].get<bool>()) << b_tag_reply.dump();
  const auto b_tag = b_tag_reply["value"]["id"].get<std::int64_t>();
  // Gives B a setting that differs from the false expected for A below, so a mix-up of the two
  // users would show in A's settings or in B's snapshot. It has to run before the snapshot is
  // taken.
  ASSERT_EQ(json::Value::parse(b_.call("update_retain_tags", R"({"retainTags":true})"))["ok"], true);
  const std::string b_before = rows_of(org_b);
  // Three rows joined by '|' hold two separators. The check also proves that the snapshot is not
  // empty; otherwise the later comparisons would hold even if nothing of B's had been found.
  ASSERT_EQ(std::count(b_before.begin(), b_before.end(), '|'), 2) << b_before;  // clip, tag, user row

  const std::string clip = std::to_string(b_clip);
  const std::string tag = std::to_string(b_tag);
  const std::string no_rows = "no rows returned by a query that expected to return at least one row";
  struct Case {
    std::string command;
    std::string args;
    std::string answer;  // empty: only ok is checked
  };
  // The order matters. The tag list and the tag statistics expect no tags, so create_tag comes
  // last, and the purge settings are read with their initial values before the three update
  // commands change them.
  const std::vector<Case> cases{
      {.command = "get_my_entries", .args = "{}", .answer = value("[]")},
      {.command = "get_all_entries", .args = "{}", .answer = value("[]")},
      {.command = "get_recent_entries", .args = R"({"hours":1000})", .answer = value("[]")},
      {.command = "get_entry_by_id", .args = R"({"id":)" + clip + "}", .answer = value("null")},
      {.command = "search_entries", .args = R"({"query":"secret"})", .answer = value("[]")},
      {.command = "delete_entry", .args = R"({"id":)" + clip + "}", .answer = value("false")},
      {.command = "update_entry_content",
       .args = R"({"id":)" + clip + R"(,"newContent":"x"})",
       .answer = error(no_rows)},
      {.command = "update_entry",
       .args = R"({"id":)" + clip + R"(,"updates":{"is_pinned":true}})",
       .answer = error(no_rows)},
      {.command = "get_organization_tags", .args = "{}", .answer = value("[]")},
      {.command = "update_tag",
       .args = R"({"tagId":)" + tag + R"(,"updates":{"name":"mine"}})",
       .answer = error("Tag not found")},
      {.command = "delete_tag", .args = R"({"tagId":)" + tag + "}", .answer = error("Tag not found")},
      {.command = "get_tag_stats",
       .args = "{}",
       .answer = value(R"({"organization_id":")" + org_a + R"(","tag_usage":[],"total_tags":0})")},
      {.command = "assign_tag_to_entry",
       .args = R"({"clipboardEntryId":)" + clip + R"(,"tagName":"x"})",
       .answer = error("Failed to assign tag: Clipboard entry not found")},
      {.command = "remove_tag_from_entry",
       .args = R"({"clipboardEntryId":)" + clip + R"(,"tagName":"b-tag"})",
       .answer = error("Failed to remove tag: Clipboard entry not found")},
      {.command = "purge_entries_older_than", .args = R"({"days":0})", .answer = value("0")},
      {.command = "purge_unpinned_older_than", .args = R"({"days":0})", .answer = value("0")},
      {.command = "purge_unpinned_entries", .args = "{}", .answer = value("0")},
      {.command = "get_purge_cadence_options",
       .args = "{}",
       .answer = value(R"(["Never","Every 24 hours","Every 3 days","Every week","Every month"])")},
      {.command = "get_current_purge_settings",
       .args = "{}",
       .answer = value(
           R"({"auto_purge_enabled":true,"available_options":["Never","Every 24 hours","Every 3 days","Every week","Every month"],"organization_id":")" +
           org_a + R"(","purge_cadence":"Every 24 hours","retain_tags":false})")},
      {.command = "update_purge_cadence", .args = R"({"purgeCadence":"Every week"})", .answer = ""},
      {.command = "update_retain_tags", .args = R"({"retainTags":false})", .answer = ""},
      {.command = "update_auto_purge_settings",
       .args = R"({"autoPurgeUnpinned":false,"purgeCadence":"Never"})",
       .answer = ""},
      // The same name in another organization is no duplicate.
      {.command = "create_tag", .args = R"({"name":"b-tag","color":"#00ff00"})", .answer = ""},
  };
  ASSERT_EQ(cases.size(), 23u);
  for (const auto& c : cases) {
    const std::string answer = a_.call(c.command, c.args);
    if (c.answer.empty()) {
      EXPECT_TRUE(answer.starts_with(R"({"ok":true,)")) << c.command << ": " << answer;
      // The full text is not pinned for these commands, but B's organization must not appear in
      // it.
      EXPECT_EQ(answer.find(org_b), std::string::npos) << c.command << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.command;
    }
  }
  EXPECT_EQ(rows_of(org_b), b_before);
  // Two cases set the cadence, first "Every week" and then "Never". The later one must have won,
  // and it is stored in lower case, unlike the label sent.
  EXPECT_EQ(scalar("SELECT purge_cadence FROM users WHERE organization_id = '" + org_a + "'"), "never");

  // Signed out, every command but the cadence list refuses before touching anything.
  EXPECT_EQ(a_.call("logout_user"), value(R"("User logged out")"));
  // Runs the same calls again, B's ids included. Only A's host is signed out; B's session lives in
  // another process and is used once more at the end.
  for (const auto& c : cases) {
    const std::string answer = a_.call(c.command, c.args);
    if (c.command == "get_purge_cadence_options") {
      EXPECT_EQ(answer, c.answer);
    } else {
      EXPECT_EQ(answer, error("User not logged in")) << c.command;
    }
  }
  EXPECT_EQ(rows_of(org_b), b_before);
  // B still sees its own rows.
  EXPECT_EQ(json::Value::parse(b_.call("get_my_entries"))["value"].size(), 1u);
}

// Polls until the condition holds or the limit passes; whether it held.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  // A steady clock keeps the limit independent of changes to the system time. The condition is
  // tested before the deadline, so it runs at least once, and a slow condition can run past the
  // limit.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Asks the store from the test process, with the test's own environment, so the answer does not
// depend on the endpoint given to a host. Only a 404 counts as a plain absence. Other errors also
// return false but record a test failure, so an unreachable store cannot pass for a deleted
// object.
bool in_store(const std::string& key) {
  const auto got = r2::download_object(key);
  if (got.ok()) return true;
  EXPECT_TRUE(got.error().starts_with("R2 GET failed: 404 Not Found \u2014 ")) << key << ": " << got.error();
  return false;
}

TEST(ClipsObjectStoreBlackBox, AnImageDeletedWhileTheStoreIsDownGoesFromTheStoreAtTheNextStart) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  ASSERT_NE(identity_port(), 0) << "run through scripts/with-services.sh (identity stand-in)";
  ASSERT_TRUE(std::getenv("R2_ACCOUNT_ENDPOINT") != nullptr) << "run through scripts/with-services.sh (S3 server)";
  auto pool = db.pool();
  ASSERT_NE(pool, nullptr);

  // Declared outside the block because the key is needed after the first host is gone. Leaving the
  // block destroys that host before the second one starts.
  std::string key;
  {
    // Only this child gets the endpoint on a closed port. The upload below runs in the test
    // process and still reaches the real store.
    const Host down = start_host(
        db.url(), {{"R2_ACCOUNT_ENDPOINT", "http://127.0.0.1:" + std::to_string(closed_port())}}, true);
    ASSERT_NE(down.port, 0) << down.child->out_so_far();
    const std::string org = sign_in_host(down, "store-outage@example.org");
    key = "images/" + org + "/outage.png";
    ASSERT_TRUE(r2::upload_object(key, r2::Bytes{0x89, 'P', 'N', 'G'}, "image/png").ok());
    db::Query q(
        "INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp,"
        " organization_id) VALUES ($1, 'image', md5($1), 'Viewer', 'w', now(), $2) RETURNING id");
    // For an image clip the content is the object key, which ties the row to the uploaded object.
    q.bind(key).bind(org);
    auto rows = pool->fetch(q);
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    const std::string id = std::to_string(*(*rows)[0].int64("id"));

    // The reply is true although the store cannot be reached: deleting the row does not depend on
    // removing the object.
    EXPECT_EQ(down.call("delete_entry", R"({"id":)" + id + "}"), value("true"));
    const auto stderr_path = down.home->path() / "stderr.txt";
    const std::string expected = "⚠️ Image of a deleted clip left in R2 (" + key + "): R2 POST request failed: ";
    // The warning may come after the reply, so the file is opened afresh and read from the start
    // on each poll. Only the beginning of the line is compared, which leaves the transport's own
    // error text open.
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(stderr_path);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with(expected)) return true;
      }
      return false;
    })) << "no line starting with: " << expected;
    auto remaining = pool->fetch(db::Query("SELECT id FROM clipboard_entries"));
    ASSERT_TRUE(remaining.ok());
    EXPECT_EQ(remaining->size(), 0u);
    // The row is gone while the object remains, which is the state the next start has to clear up.
    EXPECT_TRUE(in_store(key));
  }

  // Started again with the store back: the object goes without any command.
  const Host back = start_host(db.url());
  ASSERT_NE(back.port, 0) << back.child->out_so_far();
  EXPECT_TRUE(eventually([&] { return !in_store(key); })) << key;
  auto left = pool->fetch(db::Query("SELECT object_key FROM stored_object_deletions"));
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(left->size(), 0u);
}

}  // namespace
}  // namespace korvanta::testing
