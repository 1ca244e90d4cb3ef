// Settings from the environment. Each test sets every variable it relies on;
// ctest runs each test in a process of its own with no other thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "korvanta/r2/config.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::r2 {
namespace {

// No value removes the variable, while an empty string leaves it set but empty; the cases below
// use both states.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

// A Settings made with no values, as in apply({}), leaves all four variables unset.
struct Settings {
  std::optional<std::string> endpoint;
  std::optional<std::string> bucket;
  std::optional<std::string> key_id;
  std::optional<std::string> secret;
};

// Writes every field, also the absent ones, so that no value of the case before stays behind.
void apply(const Settings& s) {
  set_or_unset("R2_ACCOUNT_ENDPOINT", s.endpoint);
  set_or_unset("R2_BUCKET", s.bucket);
  set_or_unset("R2_ACCESS_KEY_ID", s.key_id);
  set_or_unset("R2_SECRET_ACCESS_KEY", s.secret);
}

class R2ConfigTest : public ::testing::Test {
 protected:
  // The one-time .env load happens here, in a folder without a .env file above
  // it, so a developer's own .env cannot leak into these cases.
  static void SetUpTestSuite() {
    const auto home = std::filesystem::current_path();
    // The process id keeps the folders of test processes running at the same time apart.
    const auto empty = std::filesystem::temp_directory_path() / ("korvanta-r2-cfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    std::filesystem::current_path(empty);
    // Has to run while the empty folder is the working directory. The old directory is restored
    // before the folder is removed, so the process does not stay in a deleted one.
    env::load_dotenv_at_startup();
    std::filesystem::current_path(home);
    std::filesystem::remove_all(empty);
  }
};

// A usable value comes back with its padding. A blank one counts as unset, and the ideographic
// space U+3000 is blank too; so does one that is not valid UTF-8.
TEST_F(R2ConfigTest, EnvOrDefault) {
  ::setenv("KV_R2_T", "  padded  ", 1);
  EXPECT_EQ(env_or_default("KV_R2_T"), "  padded  ");
  EXPECT_EQ(env_or_default("KV_R2_T", "fallback"), "  padded  ");
  ::setenv("KV_R2_T", " \t\u3000", 1);
  EXPECT_EQ(env_or_default("KV_R2_T"), std::nullopt);
  EXPECT_EQ(env_or_default("KV_R2_T", "fallback"), "fallback");
  // A blank fallback is no fallback: the result is none, not the two spaces.
  EXPECT_EQ(env_or_default("KV_R2_T", "  "), std::nullopt);
  ::setenv("KV_R2_T", "\xff", 1);  // not UTF-8
  EXPECT_EQ(env_or_default("KV_R2_T", "fallback"), "fallback");
  ::unsetenv("KV_R2_T");
  EXPECT_EQ(env_or_default("KV_R2_T"), std::nullopt);
  EXPECT_EQ(env_or_default("KV_R2_T", "fallback"), "fallback");
}

// Endpoint and keys are trimmed and the endpoint loses its trailing slashes, but a bucket that is
// set keeps its spaces. A blank or absent bucket becomes korvanta. The host is the endpoint
// without its scheme, so the first row gives acc.r2.example.com; only the lower-case form is taken
// off, so the HTTPS row keeps the whole text as host. A path stays in the host as well, as the
// store.example.net row shows.
TEST_F(R2ConfigTest, ValuesAreCleanedAsDocumented) {
  struct Case {
    Settings in;
    R2Config want;
  };
  const Case cases[] = {
      {{" https://acc.r2.example.com// ", std::nullopt, " AKID ", "\tsecret \n"},
       {"https://acc.r2.example.com", "acc.r2.example.com", "korvanta", "AKID", "secret"}},
      {{"http://127.0.0.1:9000", "  my bucket ", "id", "s"},
       {"http://127.0.0.1:9000", "127.0.0.1:9000", "  my bucket ", "id", "s"}},
      {{"store.example.net/base/", "   ", "id", "s"},
       {"store.example.net/base", "store.example.net/base", "korvanta", "id", "s"}},
      {{"HTTPS://Upper.example", "", "id", "s"},
       {"HTTPS://Upper.example", "HTTPS://Upper.example", "korvanta", "id", "s"}},
  };
  for (const auto& c : cases) {
    apply(c.in);
    const auto got = load_r2_config();
    // Ends the test before the lines below read a config that is not there.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got->endpoint, c.want.endpoint);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->bucket, c.want.bucket);
    EXPECT_EQ(got->access_key_id, c.want.access_key_id);
    EXPECT_EQ(got->secret_access_key, c.want.secret_access_key);
  }
}

// The order is endpoint, key id, secret: the first row lacks everything and names the endpoint,
// the third lacks both keys and names the key id. Blank and non-UTF-8 values count as missing. The
// bucket has a default, so it has no error here.
TEST_F(R2ConfigTest, FirstMissingSettingIsReported) {
  struct Case {
    Settings in;
    const char* error;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "R2_ACCOUNT_ENDPOINT not configured"},
      {{"  ", "b", "id", "s"}, "R2_ACCOUNT_ENDPOINT not configured"},
      {{"http://h", "b", std::nullopt, std::nullopt}, "R2_ACCESS_KEY_ID not configured"},
      {{"http://h", "b", " \t", "s"}, "R2_ACCESS_KEY_ID not configured"},
      {{"http://h", "b", "id", std::nullopt}, "R2_SECRET_ACCESS_KEY not configured"},
      {{"http://h", "b", "id", "\xff\xfe"}, "R2_SECRET_ACCESS_KEY not configured"},
  };
  for (const auto& c : cases) {
    apply(c.in);
    const auto got = load_r2_config();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// A request that did go out would end in some other error than the expected text, which is how
// these checks show that the settings come first. Presigning is held to the same rule.
TEST_F(R2ConfigTest, EveryOperationFailsWithTheSettingsErrorBeforeAnyRequest) {
  apply({});
  const std::string want = "R2_ACCOUNT_ENDPOINT not configured";
  const auto up = upload_object("k", {1, 2, 3}, "text/plain");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), want);
  const auto down = download_object("k");
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error(), want);
  const auto del = delete_object("k");
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error(), want);
  const auto url = presign_get_url("k", 3600);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), want);

  // With endpoint and key id in place the check gets as far as the secret. The absent bucket is
  // passed over because of its default.
  apply({"http://127.0.0.1:1", std::nullopt, "id", std::nullopt});
  const auto no_secret = download_object("k");
  ASSERT_FALSE(no_secret.ok());
  EXPECT_EQ(no_secret.error(), "R2_SECRET_ACCESS_KEY not configured");
}

// The environment changes between two calls for the same key, so settings kept from the first call
// would show up as one.example in the second URL. The comparison ends at the question mark, since
// the signed query behind it varies with the time of signing.
TEST_F(R2ConfigTest, SettingsAreReadAnewForEachCall) {
  apply({"http://one.example", std::nullopt, "id", "s"});
  const auto first = presign_get_url("k", 60);
  apply({"http://two.example", std::nullopt, "id", "s"});
  const auto second = presign_get_url("k", 60);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->starts_with("http://one.example/korvanta/k?"));
  EXPECT_TRUE(second->starts_with("http://two.example/korvanta/k?"));
}

}  // namespace
}  // namespace korvanta::r2
