// Where the certificates come from: only the process environment may replace
// the endpoint, only with a loopback address, and only in builds that keep it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvanta/auth/certs_url.hpp"
#include "korvanta/auth/identity_config.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::auth {
namespace {

const std::string kDefault(IDENTITY_CERTS_URL);
const char* const kVar = "KORVANTA_IDENTITY_CERTS_URL";
#ifdef KORVANTA_CERTS_URL_OVERRIDE
const char* const kDotenvWarning = "only read from the process environment";
#else
const char* const kDotenvWarning = "";
#endif

TEST(CertsUrlTest, OnlyLoopbackHostsCountAsLoopback) {
  struct Row {
    const char* url;
    bool loopback;
  };
  const std::vector<Row> rows{
      {.url = "http://127.0.0.1:4000/certs", .loopback = true},
      {.url = "http://127.9.8.7/certs", .loopback = true},
      {.url = "https://LOCALHOST:1/x", .loopback = true},
      {.url = "http://[::1]:8080/x", .loopback = true},
      {.url = "http://example.com/certs", .loopback = false},
      {.url = "http://127.0.0.1.example.com/x", .loopback = false},
      {.url = "http://localhost.example.com/x", .loopback = false},
      {.url = "http://user@evil.example/?127.0.0.1", .loopback = false},
      {.url = "http://128.0.0.1/x", .loopback = false},
      {.url = "file:///etc/certs.json", .loopback = false},
      {.url = "ftp://127.0.0.1/x", .loopback = false},
      {.url = "not a url", .loopback = false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_loopback_url(row.url), row.loopback) << row.url;
}

TEST(CertsUrlTest, GivenOptionsWinOverEverything) {
  VerifyOptions options;
  options.certs_url = "https://certs.example/x";
  EXPECT_EQ(certificates_url(options), "https://certs.example/x");
}

// Test-only: these cases set the environment while no other thread reads it.
TEST(CertsUrlTest, TheProcessEnvironmentMayNameOnlyALoopbackAddress) {
  ASSERT_EQ(::setenv(kVar, "http://127.0.0.1:4321/certs", 1), 0);
#ifdef KORVANTA_CERTS_URL_OVERRIDE
  EXPECT_EQ(certificates_url({}), "http://127.0.0.1:4321/certs");
#else
  EXPECT_EQ(certificates_url({}), kDefault);  // the build left the override out
#endif
  ASSERT_EQ(::setenv(kVar, "https://attacker.example/certs", 1), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(certificates_url({}), kDefault);
  const std::string err = ::testing::internal::GetCapturedStderr();
#ifdef KORVANTA_CERTS_URL_OVERRIDE
  EXPECT_NE(err.find("only a loopback address"), std::string::npos) << err;
#endif
  ::unsetenv(kVar);
  EXPECT_EQ(certificates_url({}), kDefault);
}

// A .env file in a shared parent folder must not redirect the fetch. Run in a
// child process: applying a .env file changes this process for good.
TEST(CertsUrlTest, ADotenvFileCannotReplaceTheEndpoint) {
  EXPECT_EXIT(
      {
        ::unsetenv(kVar);
        const auto dir = std::filesystem::temp_directory_path() / ("kv-certs-env-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / ".env") << kVar << "=http://127.0.0.1:9/planted\n";
        const bool applied = env::apply_dotenv_file(dir / ".env").ok();
        std::filesystem::remove_all(dir);
        const bool in_environment = env::get("KORVANTA_IDENTITY_CERTS_URL").has_value();
        const bool refused = certificates_url({}) == kDefault;
        std::_Exit(applied && in_environment && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), kDotenvWarning);
}

}  // namespace
}  // namespace korvanta::auth
