// The account commands against a real PostgreSQL and tokens signed by a test key
// whose certificate is served on 127.0.0.1.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "cert_server.hpp"
#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/users_repository.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/test_database.hpp"
#include "token_builder.hpp"

namespace korvanta::accounts {
namespace {

using auth::testing::CertServer;
using auth::testing::ClaimChange;
using auth::testing::TestKey;
using korvanta::testing::stdout_lines_of;
using Lines = std::vector<std::string>;

// The expected lines appear in this order (other lines may stand between them).
::testing::AssertionResult in_order(const Lines& lines, const Lines& expected) {
  // The search resumes behind the last match, so a line expected twice must also occur twice:
  // {"a", "b"} does not satisfy {"a", "a"}.
  auto at = lines.begin();
  for (const auto& e : expected) {
    at = std::find(at, lines.end(), e);
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing or out of order: " << e;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Each test gets a fresh fixture object, and with it its own database, certificate server and
// dependencies. Only the signing key and its certificate are shared by the whole suite.
class AccountCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new TestKey(TestKey::rsa());
    pem_ = new std::string(key_->certificate_pem());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete pem_;
  }

  void SetUp() override {
    // The session is state of the whole process, not of the fixture, so it is cleared before and
    // after each test to keep one test's sign-in from reaching the next.
    session::reset_user_session_for_testing();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
    // database.
    ASSERT_TRUE(db_.ok());
    // The server answers with a JSON object from key id to certificate. Going through
    // nlohmann::json escapes the line breaks of the PEM text, which would be invalid inside a JSON
    // string.
    server_.set_reply({200, "application/json", "{\"test-kid\":" + nlohmann::json(*pem_).dump() + "}", false});
    deps_.verify.certs_url = server_.url();
    // Counting the openings lets a test prove that a command stopped before it reached the
    // database.
    deps_.open_database = [this] {
      ++opened_;
      return db::init_database_at(db_.url());
    };
  }
  void TearDown() override { session::reset_user_session_for_testing(); }

  // A token for `uid` valid now, with optional claim changes.
  std::string token(const std::string& uid, std::vector<ClaimChange> changes = {}) const {
    // Claim values are given as JSON text, which is why the uid carries its own quotes. An empty
    // optional in place of a value takes the claim out.
    changes.push_back({"sub", "\"" + uid + "\""});
    changes.push_back({"user_id", "\"" + uid + "\""});
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    return auth::testing::make_token({*key_, *key_, *pem_}, auth::testing::header_json(),
                                     auth::testing::claims_with(changes, "", now));
  }

  // Gives the test its own connection for preparing and checking rows, opened on first use and
  // then kept. It bypasses deps_.open_database, so it does not add to opened_.
  std::shared_ptr<db::DbPool> pool() {
    if (!pool_) {
      (void)stdout_lines_of([&] {
        auto p = db::init_database_at(db_.url());
        ASSERT_TRUE(p.ok());
        pool_ = *p;
      });
    }
    return pool_;
  }

  // A failed command is recorded as a test failure together with its error text, and the caller
  // gets a JSON null.
  static nlohmann::json parsed(const commands::BodyResult& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? nlohmann::json::parse(*r) : nlohmann::json();
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; the tests only read them.
  static TestKey* key_;
  static std::string* pem_;
  korvanta::testing::TestDatabase db_;
  CertServer server_;
  AccountDeps deps_;
  int opened_ = 0;
  std::shared_ptr<db::DbPool> pool_;
};

TestKey* AccountCommands::key_ = nullptr;
std::string* AccountCommands::pem_ = nullptr;

// Follows one account through two logins: the first writes the row from the token and the given
// name, the second must return that row and ignore what the new token and name say.
TEST_F(AccountCommands, FirstLoginCreatesTheRowAndSecondLoadsItUnchanged) {
  // Starts out as a failure, so the checks below cannot pass unless the lambda really stores a
  // successful reply. The other tests use the same pattern.
  commands::BodyResult first = fail("");
  const Lines lines = stdout_lines_of([&] { first = login_user(deps_, token("uid-a"), "Ada"); });
  const auto profile = parsed(first);
  EXPECT_EQ(profile["firebase_uid"], "uid-a");
  // The call names no organization, so one is generated by putting "org_" before the uid: uid-a
  // becomes org_uid-a.
  EXPECT_EQ(profile["organization_id"], "org_uid-a");
  EXPECT_EQ(profile["display_name"], "Ada");
  // The address comes from the token's default claims, as the test changes none of them.
  EXPECT_EQ(profile["email"], "ada@example.org");
  // Nothing in the call sets a cadence, so this is what a new row starts with.
  EXPECT_EQ(profile["purge_cadence"], "Every 24 hours");
  // Keys in the record's field order.
  EXPECT_TRUE(first->starts_with("{\"id\":")) << *first;
  EXPECT_EQ(session::get_user_id(), "uid-a");
  EXPECT_EQ(session::get_organization_id(), "org_uid-a");
  EXPECT_EQ(session::get_user_email(), "ada@example.org");
  EXPECT_TRUE(in_order(
      lines, {"🔐 Starting login_user command...", "👤 Received display name: Ada", "✅ Firebase UID verified: uid-a",
              "📧 User email: ada@example.org", "📝 Creating user with generated organization ID: org_uid-a",
              "✅ User created successfully", "👤 Session set for new user"}));
  EXPECT_EQ(lines.back(), "👤 Session set for new user");
  for (const auto& l : lines) EXPECT_EQ(l.find("eyJ"), std::string::npos) << "a token was printed: " << l;

  // Another name and another e-mail at the identity service change nothing stored.
  session::clear_user_session();
  commands::BodyResult second = fail("");
  const Lines again = stdout_lines_of([&] {
    second = login_user(deps_, token("uid-a", {{"email", "\"new@example.org\""}}), "Other");
  });
  ASSERT_TRUE(second.ok()) << second.error();
  // Compares the raw reply text, so a change in any value, in the row's id or in the order of the
  // keys fails here.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(session::get_user_email(), "ada@example.org");
  EXPECT_NE(std::find(again.begin(), again.end(), "🏢 Real organization ID from DB: \"org_uid-a\""), again.end());
  EXPECT_EQ(again.back(), "👤 Session set for existing user");
}

// A stored row may have no organization. The reply then shows null as stored, while the session
// needs some value and falls back to the uid without the "org_" prefix.
TEST_F(AccountCommands, RowWithoutOrganizationSignsInUnderTheBareUid) {
  auto p = pool();
  (void)stdout_lines_of([&] { ASSERT_TRUE(db::create_user(*p, db::NewUser{"uid-n", "n@x.org", {}, {}}).ok()); });
  commands::BodyResult r = fail("");
  (void)stdout_lines_of([&] { r = login_user(deps_, token("uid-n"), "N"); });
  EXPECT_TRUE(parsed(r)["organization_id"].is_null());
  EXPECT_EQ(session::get_organization_id(), "uid-n");
}

// The token is checked before anything else happens, so a refusal must leave both the database and
// the current sign-in alone.
TEST_F(AccountCommands, RefusedTokenTouchesNoDatabaseAndKeepsTheSession) {
  // An existing session makes the last check meaningful: with none set, a wrongly cleared session
  // would go unnoticed.
  session::set_user_session("before", "org-before", "b@x");
  commands::BodyResult r = fail("");
  (void)stdout_lines_of([&] { r = login_user(deps_, "not.a.token", "X"); });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to decode token header: ")) << r.error();
  // Only openings through deps_ are counted, and this test makes none of its own.
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(session::get_user_id(), "before");
}

TEST_F(AccountCommands, UnreachableDatabaseIsReportedWithItsPrefix) {
  // Replaces the opener from SetUp. The token stays valid, so the command gets past its check and
  // the database is the only thing that can fail.
  deps_.open_database = [] {
    return db::DbResult<std::shared_ptr<db::DbPool>>(korvanta::fail(db::DbError::pool_timed_out()));
  };
  commands::BodyResult r = fail("");
  (void)stdout_lines_of([&] { r = login_user(deps_, token("uid-z"), "Z"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Database connection failed: pool timed out while waiting for an open connection");
  // A verified token alone is not enough: without a row loaded or created, no session is set.
  EXPECT_EQ(session::get_user_id(), std::nullopt);
}

// An account may come without an e-mail claim. The login still succeeds, with an address built
// from the uid; the test pins only the part up to the @ sign.
TEST_F(AccountCommands, TokenWithoutEmailGetsThePlaceholderAddress) {
  commands::BodyResult r = fail("");
  (void)stdout_lines_of([&] { r = login_user(deps_, token("uid-e", {{"email", std::nullopt}}), ""); });
  const auto profile = parsed(r);
  const std::string email = profile["email"];
  EXPECT_TRUE(email.starts_with("uid-e@")) << email;
  EXPECT_EQ(profile["display_name"], "");  // an empty name is stored as empty text, not null
}

// Four threads present the same token for an account with no row yet. Whichever of them creates
// it, the others must not fail on the duplicate but answer with the same row.
TEST_F(AccountCommands, ConcurrentFirstLoginsBothEndWithTheSameRow) {
  const auto t = token("uid-race");
  std::vector<std::future<commands::BodyResult>> calls;
  calls.reserve(4);
  ::testing::internal::CaptureStdout();
  // The output is captured once around all the calls, because redirecting stdout affects the whole
  // process and gtest allows one capture at a time.
  for (int i = 0; i < 4; ++i) {
    // std::launch::async gives each call a thread of its own; the default policy could put them
    // off until get() and run them one after another.
    calls.push_back(std::async(std::launch::async, [&] { return login_user(deps_, t, "R"); }));
  }
  std::vector<std::string> replies;
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error();
    replies.push_back(*r);
  }
  (void)::testing::internal::GetCapturedStdout();
  // Equal ids show that all the calls ended on one row, whichever call created it.
  for (const auto& r : replies) EXPECT_EQ(nlohmann::json::parse(r)["id"], nlohmann::json::parse(replies[0])["id"]);
}

// The login at the start creates the row that the sign-up then runs into.
TEST_F(AccountCommands, SignupOfAnExistingUserIsRefusedAndLeavesTheSession) {
  (void)stdout_lines_of([&] { ASSERT_TRUE(login_user(deps_, token("uid-s"), "S").ok()); });
  // Someone else is signed in by now, so the last check can tell an untouched session from one set
  // to uid-s or cleared.
  session::set_user_session("someone", "org-x", "x@x");
  commands::BodyResult r = fail("");
  const Lines lines = stdout_lines_of([&] { r = signup_user(deps_, token("uid-s"), "S", "org_uid-s"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "User already exists. Please login instead.");
  // The printed address is the stored one, found by looking the account up.
  EXPECT_EQ(lines.back(), "❌ User already exists: ada@example.org");
  EXPECT_EQ(session::get_user_id(), "someone");
}

// Signing up with an organization's name must not let a newcomer into data that already belongs to
// it. The name therefore has to be unused by users, clips and tags alike, must not be blank or
// over 255 characters, and must not be a generated name that belongs to another uid.
TEST_F(AccountCommands, SignupMayOnlyStartAnOrganizationNobodyUses) {
  // Organization "acme" is in use: by a user row, by a clip, by a tag.
  auto p = pool();
  (void)stdout_lines_of([&] {
    ASSERT_TRUE(db::create_user(*p, db::NewUser{"owner", "o@x.org", {}, "acme-users"}).ok());
  });
  // The last field is the organization. No user row names acme-clips, so the clip alone makes it
  // count as in use.
  db::NewClipboardEntry clip{"c", "text", "h", "a", "w", UtcDateTime::now(), {}, "acme-clips"};
  ASSERT_TRUE(db::save_clipboard_entry(*pool(), clip).ok());
  db_.exec("INSERT INTO tags (organization_id, name, color) VALUES ('acme-tags', 't', '#000000')");
  // A row without an organization signs in under its bare uid, which is then in use too.
  (void)stdout_lines_of([&] { ASSERT_TRUE(db::create_user(*p, db::NewUser{"legacy", "l@x.org", {}, {}}).ok()); });

  // An empty error means that the sign-up must succeed with exactly the given organization.
  struct Case {
    std::string uid;
    std::string org;
    std::optional<std::string> error;
  };
  // The order matters: uid-7 creates brand-new-org, which uid-8 is then refused. uid-11 can appear
  // twice because its first refusal leaves no row behind. Lengths 255 and 256 mark the two sides
  // of the limit, and uid-6 shows that "org_" plus one's own uid is allowed while any other name
  // with that prefix is reserved.
  const Case cases[] = {
      {"uid-1", "acme-users", "Failed to create user: Organization ID is already in use: acme-users"},
      {"uid-2", "acme-clips", "Failed to create user: Organization ID is already in use: acme-clips"},
      {"uid-3", "acme-tags", "Failed to create user: Organization ID is already in use: acme-tags"},
      {"uid-4", "   ", "Failed to create user: Organization ID must not be blank"},
      {"uid-11", std::string(256, 'x'), "Failed to create user: Organization ID is too long (at most 255 characters)"},
      {"uid-12", std::string(255, 'y'), std::nullopt},
      {"uid-5", "", "Failed to create user: Organization ID must not be blank"},
      {"uid-6", "org_uid-6", std::nullopt},
      {"uid-7", "brand-new-org", std::nullopt},
      {"uid-8", "brand-new-org", "Failed to create user: Organization ID is already in use: brand-new-org"},
      {"uid-9", "legacy", "Failed to create user: Organization ID is already in use: legacy"},
      // The organization a later first login of uid-victim creates is not free to take now.
      {"uid-10", "org_uid-victim",
       "Failed to create user: Organization ID is reserved for another account: org_uid-victim"},
      {"uid-11", "org_", "Failed to create user: Organization ID is reserved for another account: org_"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left, so that the check for no session below speaks of this case
    // alone.
    session::reset_user_session_for_testing();
    commands::BodyResult r = fail("");
    (void)stdout_lines_of([&] { r = signup_user(deps_, token(c.uid), "Name", c.org); });
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.uid;
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(session::get_user_id(), std::nullopt) << c.uid;
      // Looks in the table itself, since an error reply alone would not show that a row had been
      // written before the refusal.
      auto row = db::find_user_by_firebase_uid(*p, c.uid);
      ASSERT_TRUE(row.ok());
      EXPECT_FALSE(row->has_value()) << "refused sign-up left a row: " << c.uid;
    } else {
      ASSERT_TRUE(r.ok()) << c.uid << ": " << r.error();
      EXPECT_EQ(parsed(r)["organization_id"], c.org);
      EXPECT_EQ(session::get_organization_id(), c.org);
    }
  }
  // uid-victim's first login still gets an organization of its own.
  commands::BodyResult victim = fail("");
  (void)stdout_lines_of([&] { victim = login_user(deps_, token("uid-victim"), "V"); });
  EXPECT_EQ(parsed(victim)["organization_id"], "org_uid-victim");
  // Counts in the database as well, because the reply would look the same if another account
  // shared the organization. The one row is that of uid-victim.
  auto sharing = pool()->fetch(db::Query("SELECT COUNT(*) AS n FROM users WHERE organization_id = 'org_uid-victim'"));
  ASSERT_TRUE(sharing.ok()) << sharing.error().text();
  EXPECT_EQ(*(*sharing)[0].int64("n"), 1);
}

// Reads the session through the debug command in three states: never signed in, signed in and
// logged out. The first and the last must look exactly alike.
TEST_F(AccountCommands, LogoutClearsAndDebugFieldsReportTheSession) {
  // Returns the raw reply, so the checks also fix the order of the keys and that missing values
  // appear as null and are not left out.
  const auto fields = [] {
    auto r = debug_get_specific_fields();
    EXPECT_TRUE(r.ok());
    return *r;
  };
  EXPECT_EQ(fields(), R"({"email":null,"is_logged_in":false,"organization_id":null,"user_id":null})");
  (void)stdout_lines_of([&] { ASSERT_TRUE(login_user(deps_, token("uid-d"), "D").ok()); });
  EXPECT_EQ(fields(),
            R"({"email":"ada@example.org","is_logged_in":true,"organization_id":"org_uid-d","user_id":"uid-d"})");
  commands::BodyResult out = fail("");
  const Lines lines = stdout_lines_of([&] { out = logout_user(); });
  ASSERT_TRUE(out.ok());
  // The reply is a JSON string, so its quotes are part of the text.
  EXPECT_EQ(*out, "\"User logged out\"");
  // Compares the whole list, so logging out may print this one line and nothing else.
  EXPECT_EQ(lines, Lines{"👤 User session cleared"});
  EXPECT_EQ(fields(), R"({"email":null,"is_logged_in":false,"organization_id":null,"user_id":null})");
  // Logging out with nobody signed in is no error and gives the same reply.
  EXPECT_EQ(*logout_user(), "\"User logged out\"");
}

// The sign-in commands read their arguments before anything else: the first
// missing or mistyped one, in the order firebaseToken, displayName,
// organizationId, is the reply, and no database is opened.
TEST(AccountArguments, TheFirstBadArgumentIsTheReply) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // Where several arguments are missing, only the first in order is named: with just
  // organizationId given, the reply speaks of firebaseToken. A null displayName counts as present
  // but of the wrong type, so its message differs from that of a missing key.
  const Case cases[] = {
      {"login_user", R"({})",
       "invalid args `firebaseToken` for command `login_user`: command login_user missing required key firebaseToken"},
      {"login_user", R"({"displayName":"Ada"})",
       "invalid args `firebaseToken` for command `login_user`: command login_user missing required key firebaseToken"},
      {"login_user", R"({"firebaseToken":"t"})",
       "invalid args `displayName` for command `login_user`: command login_user missing required key displayName"},
      {"login_user", R"({"firebaseToken":"t","displayName":null})",
       "invalid args `displayName` for command `login_user`: invalid type: null, expected a string"},
      {"signup_user", R"({"organizationId":"org"})",
       "invalid args `firebaseToken` for command `signup_user`: command signup_user missing required key "
       "firebaseToken"},
      {"signup_user", R"({"firebaseToken":"t","organizationId":"org"})",
       "invalid args `displayName` for command `signup_user`: command signup_user missing required key displayName"},
      {"signup_user", R"({"firebaseToken":"t","displayName":"Ada"})",
       "invalid args `organizationId` for command `signup_user`: command signup_user missing required key "
       "organizationId"},
      {"signup_user", R"({"firebaseToken":"t","displayName":"Ada","organizationId":7})",
       "invalid args `organizationId` for command `signup_user`: invalid type: integer `7`, expected a string"},
  };
  // The dispatcher hands its work to this list and not to a thread, so the test decides when it
  // runs and needs no waiting.
  std::vector<std::function<void()>> tasks;
  commands::Dispatcher dispatcher([&](std::function<void()> task) { tasks.push_back(std::move(task)); });
  AccountDeps deps;
  // Reports a failure if a command ever gets this far. It still has to return something, so it
  // returns an error.
  deps.open_database = []() -> db::DbResult<std::shared_ptr<db::DbPool>> {
    ADD_FAILURE() << "a database was opened";
    return fail(db::DbError::row_not_found());
  };
  register_account_commands(dispatcher, deps);
  for (const auto& c : cases) {
    std::optional<commands::Reply> reply;
    // Bad arguments do not make dispatch itself return false; the error arrives through the reply
    // callback like any other answer.
    ASSERT_TRUE(dispatcher.dispatch(commands::Call{"main", c.command, json::Value::parse(c.args),
                                                   [&](commands::Reply r) { reply = std::move(r); }}));
    // One call must queue exactly one task, which also makes front() below valid.
    ASSERT_EQ(tasks.size(), 1u);
    tasks.front()();
    // Empties the list so that the count above starts from zero for the next command.
    tasks.clear();
    ASSERT_TRUE(reply.has_value()) << c.command << " " << c.args;
    EXPECT_FALSE(reply->ok) << c.args;
    EXPECT_EQ(reply->text, c.reply) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace korvanta::accounts
