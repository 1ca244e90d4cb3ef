// How the certificate endpoint's answers (or silence) turn into verification results.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "cert_server.hpp"
#include "korvanta/auth/verify_firebase_token.hpp"
#include "token_builder.hpp"

namespace korvanta::auth::testing {
namespace {

// Each test gets new keys and a server of its own, so replies and request counts do not carry
// over.
class CertificateEndpoint : public ::testing::Test {
 protected:
  CertificateEndpoint() : key_(TestKey::rsa()), foreign_(TestKey::rsa()), pem_(key_.certificate_pem()) {}

  std::string valid_token() { return make_token({key_, foreign_, pem_}, header_json(), claims_with()); }
  std::string certificate_map() const { return nlohmann::json{{"test-kid", pem_}}.dump(); }

  // Pinning the time to kNow keeps the outcome independent of the day the test runs.
  Result<VerifiedUser> verify(const std::string& token, const std::string& url) {
    VerifyOptions options;
    options.certs_url = url;
    options.now_unix_seconds = kNow;
    return verify_firebase_token(token, options);
  }

  // key_ must be declared before pem_, because members are initialised in this order and pem_ is
  // made from key_.
  TestKey key_;
  TestKey foreign_;
  std::string pem_;
  CertServer server_;
};

TEST_F(CertificateEndpoint, ErrorStatusWithAJsonMapIsStillUsed) {
  // The body is a usable map and only the status is bad, so success shows that the status alone
  // does not reject the keys.
  server_.set_reply({500, "application/json", certificate_map(), false});
  const auto r = verify(valid_token(), server_.url());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->uid, "uid-1");
}

TEST_F(CertificateEndpoint, BodiesThatAreNotAMapOfStringsFailToParse) {
  // The last two are valid JSON of the wrong shape, and they must give the same kind of error as
  // text that is not JSON.
  const std::vector<std::pair<std::string, CertServer::Reply>> replies = {
      {"HTML page", {200, "text/html", "<!DOCTYPE html><html><body>Sign in</body></html>", false}},
      {"HTML error page", {503, "text/html", "<html>Service Unavailable</html>", false}},
      {"empty body", {200, "application/json", "", false}},
      {"JSON array", {200, "application/json", "[\"x\"]", false}},
      {"non-string value", {200, "application/json", R"({"test-kid":42})", false}},
  };
  for (const auto& [name, reply] : replies) {
    server_.set_reply(reply);
    const auto r = verify(valid_token(), server_.url());
    ASSERT_FALSE(r) << name;
    // The prefix is 27 characters long, so a longer message must also give a reason.
    EXPECT_TRUE(r.error().starts_with("Failed to parse JWKS JSON: ") && r.error().size() > 27)
        << name << ": " << r.error();
  }
}

TEST_F(CertificateEndpoint, SilentEndpointFailsWithinTheTimeOut) {
  server_.set_reply({200, "", "", true});
  // token and url are declared before pending because the task uses them by reference. The future
  // from std::async waits for its task when destroyed, so they are still alive even if the wait
  // below fails.
  const std::string token = valid_token();
  const std::string url = server_.url();
  auto pending = std::async(std::launch::async, [&] { return verify(token, url); });
  // The request gives up after 10 s; the test waits a bounded time for that.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch JWKS: ")) << r.error();
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(CertificateEndpoint, NothingListeningFailsToFetch) {
  std::string url;
  {
    // Once this server is destroyed its port is closed, which leaves a well-formed URL with nobody
    // behind it.
    CertServer gone;
    url = gone.url();
  }
  const auto r = verify(valid_token(), url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch JWKS: ") && r.error().size() > 22) << r.error();
}

TEST_F(CertificateEndpoint, OnlyHttpAndHttpsAreFetched) {
  // The file exists on an ordinary Unix system, so the failure must come from the scheme and not
  // from a missing file.
  const auto r = verify(valid_token(), "file:///etc/passwd");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch JWKS: ")) << r.error();
}

TEST_F(CertificateEndpoint, RedirectThatCannotBeFollowedFailsToFetch) {
  std::string gone_url;
  {
    CertServer gone;
    gone_url = gone.url();
  }
  struct Redirect {
    std::string name;
    std::string location;
  };
  // In the second case find(':') gives 4 for a URL starting with "http:", so the rest starts at
  // "://" and only the scheme changes to https; the port stays the closed one.
  const Redirect cases[] = {
      {"to plain http", server_.url() + "/again"},  // redirects must stay on https
      {"to a closed https port", "https" + gone_url.substr(gone_url.find(':'))},
  };
  for (const auto& c : cases) {
    server_.set_reply({302, "text/html", "<html>Moved</html>", false});
    // The location stays set on the server until it is replaced, so each round sets its own.
    server_.set_location(c.location);
    const auto r = verify(valid_token(), server_.url());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Failed to fetch JWKS: ")) << c.name << ": " << r.error();
  }
}

TEST_F(CertificateEndpoint, CertificatesAreFetchedOnEveryCallBeforeTheTokenIsRead) {
  server_.set_reply({200, "application/json", certificate_map(), false});
  const int before = server_.requests();
  // The token is malformed, yet the count below still rises by one, which shows that the fetch
  // comes before decoding.
  EXPECT_EQ(verify("not a jwt", server_.url()).error(), "Failed to decode token header: InvalidToken");
  EXPECT_EQ(server_.requests(), before + 1);
  EXPECT_TRUE(verify(valid_token(), server_.url()));
  EXPECT_TRUE(verify(valid_token(), server_.url()));
  // Two more calls make two more requests, although the server's replies carry a max-age of 3600
  // seconds; the certificates are not reused between calls.
  EXPECT_EQ(server_.requests(), before + 3);
}

TEST_F(CertificateEndpoint, EmptyMapRefusesEveryKid) {
  // An empty object parses as a valid map, so the refusal comes from the key search and not from
  // the parser.
  server_.set_reply({200, "application/json", "{}", false});
  const TokenKeys k{key_, foreign_, pem_};
  EXPECT_EQ(verify(valid_token(), server_.url()).error(), "No matching key found for token kid");
  // A token without a kid gets an error of its own, even though no key could have matched anyway.
  EXPECT_EQ(verify(make_token(k, header_json("RS256", std::nullopt), claims_with()), server_.url()).error(),
            "Missing kid in token header");
}

TEST_F(CertificateEndpoint, UrlComesFromTheEnvironmentWhenNotGiven) {
  server_.set_reply({200, "application/json", certificate_map(), false});
  // Test-only: this process has no other thread reading the environment right now.
  ASSERT_EQ(::setenv("KORVANTA_IDENTITY_CERTS_URL", server_.url().c_str(), 1), 0);
  // certs_url is left unset so that the environment variable decides.
  VerifyOptions options;
  options.now_unix_seconds = kNow;
  const int before = server_.requests();
  const auto r = verify_firebase_token(valid_token(), options);
  ::unsetenv("KORVANTA_IDENTITY_CERTS_URL");
  // The variable is removed before this check because a failed ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(r) << r.error();
  // The extra request proves that the certificates came from this server.
  EXPECT_EQ(server_.requests(), before + 1);
}

}  // namespace
}  // namespace korvanta::auth::testing
