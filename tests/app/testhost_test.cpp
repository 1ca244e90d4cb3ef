// The test host as a black box: start-up against a real database, commands
// over HTTP through the permission check and the dispatcher, the pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "../commands/temp_dir.hpp"
#include "child_process.hpp"
#include "http_client.hpp"
#include "korvanta/testing/test_database.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::testing {
namespace {

// Returns the fallback when the file can't be read, so a comparison against it fails with a
// visible text instead of dereferencing an empty result. Callers that need to tell a missing file
// from an empty one pass a marker such as "<missing>".
std::string file_or(const std::filesystem::path& p, const std::string& fallback) {
  auto r = text::read_file(p);
  return r ? *r : fallback;
}

// One database, one temporary home and one host process serve the whole suite, so settings,
// sign-in state and recorded events carry over from test to test. A test that changes a setting
// must leave it in a state the later ones can accept.
class TestHostTest : public ::testing::Test {
 protected:
  // Stops early when the database is unusable, leaving home_ and host_ null and port_ at 0; SetUp
  // then fails each test before it touches them.
  static void SetUpTestSuite() {
    db_ = new TestDatabase();
    if (!db_->ok()) return;
    home_ = new TempDir();
    ChildOptions o;
    // Dropping the display variables keeps the child away from the desktop of whoever runs the
    // tests. Without XDG_CONFIG_HOME, configuration falls back to .config under HOME, which is the
    // temporary directory that settings_file() looks in.
    o.env = environment_without({"DATABASE_URL", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"},
                                {{"DATABASE_URL", db_->url()}, {"HOME", home_->path().string()}});
    o.working_dir = home_->path().string();
    // Port 0 lets the system choose a free port, so parallel runs don't collide. The real number
    // is known only from the line the host prints.
    o.args = {"--port", "0"};
    o.stderr_file = (home_->path() / "stderr.txt").string();
    host_ = new RunningChild(KORVANTA_TESTHOST, o);
    auto port = host_->wait_for_line("🧪 Test host listening on http://127.0.0.1:", std::chrono::seconds(60));
    if (port) port_ = static_cast<unsigned short>(std::stoi(*port));
  }
  static void TearDownTestSuite() {
    // The host goes first because it was started on the database and the home directory deleted
    // after it. Pointers still null after an early return are harmless to delete.
    delete host_;
    delete home_;
    delete db_;
    host_ = nullptr;
    home_ = nullptr;
    db_ = nullptr;
  }
  void SetUp() override {
    // Must come before the port check, whose failure message dereferences host_ and home_; both
    // are null when the database failed.
    ASSERT_TRUE(db_->ok());
    ASSERT_NE(port_, 0) << "the test host did not start: " << host_->out_so_far() << "\n"
                        << file_or(home_->path() / "stderr.txt", "");
  }

  static std::string settings_file() {
    return (home_->path() / ".config" / "com.velun.korvanta" / "local_settings.json").string();
  }

  static inline TestDatabase* db_ = nullptr;
  static inline TempDir* home_ = nullptr;
  static inline RunningChild* host_ = nullptr;
  static inline unsigned short port_ = 0;
};

TEST_F(TestHostTest, UnknownCommandIsNotFound) {
  const auto a = http_invoke(port_, "nope", "{}");
  // A command failure is still HTTP 200; the "ok" field carries the outcome. Statuses such as 400
  // or 403 mean the request was refused before a command ran.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "application/json");
  EXPECT_EQ(a.body, R"({"ok":false,"error":"Command nope not found"})");
}

TEST_F(TestHostTest, FrameworkCommandFromTheSettingsWindowIsRefused) {
  // The escaped %7C has to be decoded before the permission check, since the error names the
  // command with a plain bar. The next call sends the bar unescaped and is refused the same way.
  EXPECT_EQ(http_invoke(port_, "plugin:event%7Clisten", "{}", "tags_window").body,
            R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
  EXPECT_EQ(http_invoke(port_, "plugin:window|start_dragging", "{}", "selection_popup").body,
            R"({"ok":false,"error":"Command plugin:window|start_dragging not allowed by ACL"})");
  EXPECT_EQ(http_invoke(port_, "plugin:window|hide", "{}").body,
            R"({"ok":false,"error":"Command plugin:window|hide not allowed by ACL"})");
}

TEST_F(TestHostTest, SyncBodiesReplyFromEveryWindow) {
  EXPECT_EQ(http_invoke(port_, "get_selection_popup_enabled", "{}", "selection_popup").body,
            R"({"ok":true,"value":true})");
  EXPECT_EQ(http_invoke(port_, "update_secret_filter", R"({"filterSecrets":true})", "tags_window").body,
            R"({"ok":true,"value":true})");
  // An empty body counts as a call without arguments, not as malformed JSON.
  EXPECT_EQ(http_invoke(port_, "get_secret_filter", "").body, R"({"ok":true,"value":true})");
  // The exact match needs a settings file with no other key in it. LaunchAtLoginRoundTrip adds
  // autostart_initialized to the same file, so this test relies on running before it, as the
  // declaration order gives.
  EXPECT_EQ(file_or(settings_file(), "<missing>"), "{\n  \"filter_secrets\": true\n}");
  EXPECT_EQ(http_invoke(port_, "update_secret_filter", R"({"filterSecrets":false})").body,
            R"({"ok":true,"value":false})");
}

TEST_F(TestHostTest, AsyncBodiesReplyFromTheCommandPool) {
  EXPECT_EQ(http_invoke(port_, "logout_user", "{}", "tags_window").body, R"({"ok":true,"value":"User logged out"})");
  // An argument error of an async body comes from its task as well.
  EXPECT_EQ(
      http_invoke(port_, "login_user", R"({"firebaseToken":1})").body,
      R"({"ok":false,"error":"invalid args `firebaseToken` for command `login_user`: invalid type: integer `1`, expected a string"})");
}

// Values are not coerced: the string "true" is refused where a boolean is expected. The quotes
// around it appear escaped because the message is itself a JSON string.
TEST_F(TestHostTest, ArgumentErrorsComeBackAsTheErrorText) {
  EXPECT_EQ(
      http_invoke(port_, "update_secret_filter", R"({"filterSecrets":"true"})").body,
      R"({"ok":false,"error":"invalid args `filterSecrets` for command `update_secret_filter`: invalid type: string \"true\", expected a boolean"})");
}

// The child has no display, yet these commands still answer with success and null rather than an
// error.
TEST_F(TestHostTest, WindowCommandsActAsIfTheirWindowDidNotExist) {
  EXPECT_EQ(http_invoke(port_, "hide_window", "{}").body, R"({"ok":true,"value":null})");
  EXPECT_EQ(http_invoke(port_, "resize_window", R"({"height":500})").body, R"({"ok":true,"value":null})");
  EXPECT_EQ(http_invoke(port_, "open_tags_window", "{}").body, R"({"ok":true,"value":null})");
}

TEST_F(TestHostTest, LaunchAtLoginRoundTrip) {
  const auto entry = home_->path() / ".config" / "autostart" / "com.velun.korvanta.desktop";
  EXPECT_EQ(http_invoke(port_, "set_autostart", R"({"enabled":true})", "tags_window").body,
            R"({"ok":true,"value":true})");
  EXPECT_EQ(http_invoke(port_, "get_autostart", "{}").body, R"({"ok":true,"value":true})");
  // Compares the whole entry, including the quotes around the program path, which keep a path with
  // spaces in one piece, and the --autostart argument.
  EXPECT_EQ(file_or(entry, ""), std::string("[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"") +
                                    KORVANTA_TESTHOST + "\" --autostart\n");
  // Searched as a substring because the file also holds keys saved by earlier tests.
  EXPECT_NE(file_or(settings_file(), "").find(R"("autostart_initialized": true)"), std::string::npos);
  EXPECT_EQ(http_invoke(port_, "set_autostart", R"({"enabled":false})").body, R"({"ok":true,"value":false})");
  EXPECT_EQ(http_invoke(port_, "get_autostart", "{}").body, R"({"ok":true,"value":false})");
  // Switching off removes the entry itself instead of marking it disabled.
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Index 1 is just after the opening brace, so this checks that the reply starts with a failure
  // without fixing the error text.
  EXPECT_EQ(http_invoke(port_, "set_autostart", R"({"enabled":"yes"})").body.find(R"("ok":false)"), 1u);
}

TEST_F(TestHostTest, TestEventIsEmitted) {
  EXPECT_EQ(http_invoke(port_, "send_test_event", R"({"message":"hello"})").body, R"({"ok":true,"value":null})");
  // Read straight after the reply with no waiting, so the event must already be recorded when the
  // command answers. The substring search tolerates other events in the list.
  const auto events = http_get(port_, "/__testhost/events");
  EXPECT_EQ(events.status, 200);
  EXPECT_NE(events.body.find(R"({"event":"clipboard-update","payload":"MANUAL_TEST: hello"})"), std::string::npos)
      << events.body;
}

TEST_F(TestHostTest, ThePageShellIsServed) {
#ifndef KORVANTA_TESTHOST_SERVES_PAGES
  // The skip returns from the test, so the checks below still compile but don't run in a build
  // without pages.
  GTEST_SKIP() << "built without the front end (KORVANTA_BUILD_UI=OFF)";
#endif
  const auto page = http_get(port_, "/");
  ASSERT_EQ(page.status, 200) << page.raw.substr(0, 200);
  // Finding the type at position 0 is a prefix test, which allows a suffix such as a charset.
  EXPECT_EQ(page.content_type.rfind("text/html", 0), 0u) << page.content_type;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // The query and fragment must not affect which file is served, and the root path must give the
  // same page as index.html.
  const auto same = http_get(port_, "/index.html?x=1#/settings");
  EXPECT_EQ(same.body, page.body);
}

TEST_F(TestHostTest, PagesOfTheHostItselfMayInvoke) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  const auto a =
      send_raw(port_, "POST /invoke/get_selection_popup_enabled HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                          "\r\nOrigin: " + origin + "\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true,"value":true})");
}

TEST_F(TestHostTest, DeeplyNestedArgumentsAreRefusedBeforeParsing) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // 100000 levels make a body of about 200 KB, which must stay under the body size limit or the
  // answer would be 413 instead of the nesting error.
  const auto deep = http_invoke(port_, "send_test_event", R"({"message":)" + nested(100000) + "}");
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(deep.body, R"({"ok":false,"error":"Arguments nest deeper than 128 levels"})");
  // The desktop bridge's own texts, so tests here check what a page sees.
  const auto broken = http_invoke(port_, "send_test_event", "{x]");
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(broken.body, R"({"ok":false,"error":"Malformed command call"})");
  // 128 levels in all (the argument object is the first) still reach the command.
  const auto limit = http_invoke(port_, "send_test_event", R"({"message":)" + nested(127) + "}");
  EXPECT_EQ(limit.status, 200);
  EXPECT_EQ(
      limit.body,
      R"({"ok":false,"error":"invalid args `message` for command `send_test_event`: invalid type: sequence, expected a string"})");
}

// The request is an owned string because one case is built at run time by concatenation; the name
// only labels a failure.
struct RawCase {
  const char* name;
  std::string request;
  int status;
};

TEST_F(TestHostTest, MalformedRequestsAreRefused) {
  // Each request is sent byte for byte. In "huge body" no body follows the header, so the 413 has
  // to come from the declared length alone. In "two lengths" the body fits the first value, yet
  // the conflict is refused. In "foreign origin" the Host is acceptable, which leaves the Origin
  // as the cause of the 403.
  const std::vector<RawCase> cases{
      {"garbage", "HELLO\r\n\r\n", 400},
      {"old version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"absolute form", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"chunked", "POST /invoke/nope HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"bad length", "POST /invoke/nope HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
      {"two lengths", "POST /invoke/nope HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"huge body", "POST /invoke/nope HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", 413},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"huge head", "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"invoke by GET", "GET /invoke/get_secret_filter HTTP/1.1\r\n\r\n", 405},
      {"other method", "DELETE / HTTP/1.1\r\n\r\n", 405},
      {"body not JSON", "POST /invoke/get_secret_filter HTTP/1.1\r\nContent-Length: 3\r\n\r\n{x]", 400},
      {"foreign host", "POST /invoke/get_secret_filter HTTP/1.1\r\nHost: evil.example:1234\r\n\r\n", 403},
      {"foreign origin",
       "POST /invoke/get_secret_filter HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n\r\n", 403},
      {"bad escape", "POST /invoke/get%zz HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    // A non-fatal check, so one wrong status doesn't hide the remaining cases.
    EXPECT_EQ(send_raw(port_, c.request).status, c.status) << c.name;
  }
  // The host is still serving afterwards.
  EXPECT_EQ(http_invoke(port_, "get_secret_filter", "{}").status, 200);
}

TEST_F(TestHostTest, ConnectivityChecksAndImageCommandsOverHttp) {
  EXPECT_EQ(http_invoke(port_, "test_db_connection", "{}").body,
            R"({"ok":true,"value":"✅ Database connection working!"})");
  // The literal needs the J delimiter because its text contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(http_invoke(port_, "r2_health_check", "{}").body,
            R"J({"ok":true,"value":"R2 connectivity OK (write + read verified)"})J");
  // Nobody is signed in: both image commands refuse before signing or fetching.
  for (const char* command : {"get_image_url", "copy_image"}) {
    // A well-formed key is supplied so that the reply is the sign-in refusal and not an argument
    // error.
    EXPECT_EQ(http_invoke(port_, command, R"({"key":"images/acme/a.png"})").body,
              R"({"ok":false,"error":"User not logged in"})");
  }
}

}  // namespace
}  // namespace korvanta::testing

namespace korvanta::testing {
namespace {

// The popup's two commands answer every window the same; its page's event
// subscription is refused in the popup window.
TEST_F(TestHostTest, PopupCommandsFromEveryWindow) {
  for (const char* label : {"main", "tags_window", "selection_popup"}) {
    // Holds while nothing has been captured in the shared host process; a test that captures a
    // selection earlier would change this reply.
    EXPECT_EQ(http_invoke(port_, "copy_selection_text", "{}", label).body,
              R"({"ok":false,"error":"Nothing captured to copy"})")
        << label;
    // Dismissing succeeds even though no popup was shown.
    EXPECT_EQ(http_invoke(port_, "dismiss_selection_popup", "{}", label).body, R"({"ok":true,"value":null})") << label;
  }
  EXPECT_EQ(http_invoke(port_, "plugin:event%7Clisten", R"({"event":"selection-popup:show"})", "selection_popup").body,
            R"({"ok":false,"error":"Command plugin:event|listen not allowed by ACL"})");
}

}  // namespace
}  // namespace korvanta::testing
