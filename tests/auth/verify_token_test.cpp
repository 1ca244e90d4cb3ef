// Every kind of token against a certificate endpoint on 127.0.0.1, with the exact reply texts.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "cert_server.hpp"
#include "korvanta/auth/base64url.hpp"
#include "korvanta/auth/verify_firebase_token.hpp"
#include "token_builder.hpp"

namespace korvanta::auth::testing {
namespace {

// Fixture that serves a map of certificates over a local endpoint and verifies tokens against it.
// The keys are static and made once for the whole suite, since generating RSA keys is slow; tests
// share them and must not change them. The server is an ordinary member, so each test gets its
// own.
class VerifyToken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_key_ = new TestKey(TestKey::rsa());
    foreign_key_ = new TestKey(TestKey::rsa());
    ec_key_ = new TestKey(TestKey::ec_p256());
    // Smaller than the other RSA keys on purpose: the case table expects its signature to be
    // refused although it is made with the matching key.
    small_key_ = new TestKey(TestKey::rsa(1024));
    test_pem_ = new std::string(test_key_->certificate_pem());
  }
  static void TearDownTestSuite() {
    delete test_key_;
    delete foreign_key_;
    delete ec_key_;
    delete small_key_;
    delete test_pem_;
  }

  void SetUp() override {
    // Maps each kid to PEM text, the form in which the endpoint hands out certificates. The EC and
    // garbage entries are there to be found by kid and then fail when a decoding key is made from
    // them. The foreign key is left out, so no kid leads to it.
    const nlohmann::json map = {
        {"test-kid", *test_pem_},
        {"ec-kid", ec_key_->certificate_pem()},
        {"small-kid", small_key_->certificate_pem()},
        {"garbage-kid", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n"},
    };
    server_.set_reply({200, "application/json; charset=UTF-8", map.dump(), false});
  }

  // The result refers to the two static keys and copies only the PEM text, so it must not be used
  // after TearDownTestSuite has deleted them.
  TokenKeys keys() const { return {*test_key_, *foreign_key_, *test_pem_}; }

  // Pins both the endpoint and the clock, so the outcome does not depend on the environment or on
  // today's date. Tokens from claims_with() default to the same kNow and expire 3600 seconds after
  // it.
  Result<VerifiedUser> verify(const std::string& token) {
    VerifyOptions options;
    options.certs_url = server_.url();
    options.now_unix_seconds = kNow;
    return verify_firebase_token(token, options);
  }

  static TestKey* test_key_;
  static TestKey* foreign_key_;
  static TestKey* ec_key_;
  static TestKey* small_key_;
  static std::string* test_pem_;
  CertServer server_;
};

TestKey* VerifyToken::test_key_ = nullptr;
TestKey* VerifyToken::foreign_key_ = nullptr;
TestKey* VerifyToken::ec_key_ = nullptr;
TestKey* VerifyToken::small_key_ = nullptr;
std::string* VerifyToken::test_pem_ = nullptr;

// One row of the table: a label for failure messages, the finished token and the outcome to
// expect.
struct Case {
  std::string name;
  std::string token;
  std::string expected;  // the error text, or "uid|email" for an accepted token
};

// Flattens success and failure into one string so that a single comparison covers both. The
// "|name" suffix appears only when the user carries a name, which is how the "name claim dropped"
// row would notice one.
std::string outcome(const Result<VerifiedUser>& r) {
  if (!r) return r.error();
  return r->uid + "|" + r->email + (r->name ? "|name" : "");
}

TEST_F(VerifyToken, AnswersTheExactTextForEveryKindOfToken) {
  const TokenKeys k = keys();
  const std::string h = header_json();
  // Becomes "1800000000", used to build claims whose number is spelled with a fraction or as a
  // string.
  const std::string s = std::to_string(kNow);
  const std::string validation = "Token validation failed: ";
  // Some rows pin limits and order as well as texts. Expiry has 60 seconds of leeway: kNow - 60
  // passes and kNow - 61 does not. When several things are wrong, the expected text shows which
  // check speaks first: expiry before issuer, issuer before audience, and a missing `iat` before a
  // missing `sub`. The "RS384 header" token is really signed with SHA-256, yet the algorithm is
  // reported rather than the signature. A repeated claim is an error for `sub` and `email` but is
  // ignored for `user_id`.
  const std::vector<Case> cases = {
      {"valid", make_token(k, h, claims_with()), "uid-1|ada@example.org"},
      {"alg none", make_token(k, header_json("none"), claims_with(), Signer::none),
       "Failed to decode token header: JSON error: unknown variant `none`, expected one of `HS256`, `HS384`, "
       "`HS512`, `ES256`, `ES384`, `RS256`, `RS384`, `RS512`, `PS256`, `PS384`, `PS512`, `EdDSA`"},
      {"HS256 keyed with the certificate text",
       make_token(k, header_json("HS256"), claims_with(), Signer::hs256_with_certificate),
       validation + "InvalidAlgorithm"},
      {"RS384 header", make_token(k, header_json("RS384"), claims_with()), validation + "InvalidAlgorithm"},
      {"RS256 by a foreign key", make_token(k, h, claims_with(), Signer::foreign_key), validation + "InvalidSignature"},
      {"RS256 without signature", make_token(k, h, claims_with(), Signer::none), validation + "InvalidSignature"},
      {"unknown kid", make_token(k, header_json("RS256", "other-kid"), claims_with()),
       "No matching key found for token kid"},
      {"kid differing in case", make_token(k, header_json("RS256", "TEST-KID"), claims_with()),
       "No matching key found for token kid"},
      {"missing kid", make_token(k, header_json("RS256", std::nullopt), claims_with()), "Missing kid in token header"},
      {"null kid", make_token(k, R"({"alg":"RS256","kid":null})", claims_with()), "Missing kid in token header"},
      {"exp 60 s in the past", make_token(k, h, claims_with({{"exp", std::to_string(kNow - 60)}})),
       "uid-1|ada@example.org"},
      {"exp 61 s in the past", make_token(k, h, claims_with({{"exp", std::to_string(kNow - 61)}})),
       validation + "ExpiredSignature"},
      {"wrong iss", make_token(k, h, claims_with({{"iss", "\"https://securetoken.google.com/other\""}})),
       validation + "InvalidIssuer"},
      {"iss without the project", make_token(k, h, claims_with({{"iss", "\"https://securetoken.google.com/\""}})),
       validation + "InvalidIssuer"},
      {"wrong aud", make_token(k, h, claims_with({{"aud", "\"other\""}})), validation + "InvalidAudience"},
      {"wrong iss and aud",
       make_token(k, h, claims_with({{"iss", "\"https://issuer.example\""}, {"aud", "\"other\""}})),
       validation + "InvalidIssuer"},
      {"expired with wrong iss", make_token(k, h, claims_with({{"iss", "\"https://issuer.example\""}, {"exp", "1"}})),
       validation + "ExpiredSignature"},
      {"aud as an array", make_token(k, h, claims_with({{"aud", "[\"korvanta\"]"}})),
       validation + "JSON error: invalid type: sequence, expected a string"},
      {"exp as 1.7e9", make_token(k, h, claims_with({{"exp", "1.7e9"}})),
       validation + "JSON error: invalid type: floating point `1700000000.0`, expected u64"},
      {"iat with a fraction", make_token(k, h, claims_with({{"iat", s + ".5"}})),
       validation + "JSON error: invalid type: floating point `1800000000.5`, expected u64"},
      {"negative exp", make_token(k, h, claims_with({{"exp", "-1"}})),
       validation + "JSON error: invalid value: integer `-1`, expected u64"},
      {"exp as a string", make_token(k, h, claims_with({{"exp", "\"" + s + "\""}})),
       validation + "JSON error: invalid type: string \"1800000000\", expected u64"},
      {"sub as null", make_token(k, h, claims_with({{"sub", "null"}})),
       validation + "JSON error: invalid type: null, expected a string"},
      {"missing aud", make_token(k, h, claims_with({{"aud", std::nullopt}})),
       validation + "JSON error: missing field `aud`"},
      {"missing sub and iat", make_token(k, h, claims_with({{"sub", std::nullopt}, {"iat", std::nullopt}})),
       validation + "JSON error: missing field `iat`"},
      {"missing exp", make_token(k, h, claims_with({{"exp", std::nullopt}})),
       validation + "JSON error: missing field `exp`"},
      {"duplicated sub", make_token(k, h, claims_with({}, R"(,"sub":"uid-2")")),
       validation + "JSON error: duplicate field `sub`"},
      {"duplicated email after null", make_token(k, h, claims_with({{"email", "null"}}, R"(,"email":"b@x.org")")),
       validation + "JSON error: duplicate field `email`"},
      {"duplicated unknown claim", make_token(k, h, claims_with({}, R"(,"user_id":"again")")), "uid-1|ada@example.org"},
      {"payload not an object", make_token(k, h, "[\"korvanta\"]"),
       validation + "JSON error: invalid type: sequence, expected struct FirebaseClaims"},
      {"payload not JSON", make_token(k, h, "not json"), validation + "JSON error: "},
      {"two parts", "eyJhbGciOiJSUzI1NiJ9.e30", "Failed to decode token header: InvalidToken"},
      {"no dot", "not-a-token", "Failed to decode token header: InvalidToken"},
      {"empty", "", "Failed to decode token header: InvalidToken"},
      {"header not base64url", "@@@.e30.sig",
       "Failed to decode token header: Base64 error: Invalid symbol 64, offset 0."},
      {"four parts", "e30.e30.e30.sig", "Failed to decode token header: Base64 error: Invalid symbol 46, offset 3."},
      {"no email", make_token(k, h, claims_with({{"email", std::nullopt}})), "uid-1|uid-1@example.com"},
      {"null email", make_token(k, h, claims_with({{"email", "null"}})), "uid-1|uid-1@example.com"},
      {"empty email", make_token(k, h, claims_with({{"email", "\"\""}})), "uid-1|"},
      {"name claim dropped", make_token(k, h, claims_with({{"name", "\"Ada\""}})), "uid-1|ada@example.org"},
      {"future nbf and iat",
       make_token(k, h, claims_with({{"nbf", std::to_string(kNow + 9000)}, {"iat", std::to_string(kNow + 9000)}})),
       "uid-1|ada@example.org"},
      {"certificate with an EC key", make_token(k, header_json("RS256", "ec-kid"), claims_with()),
       "Failed to create decoding key: InvalidKeyFormat"},
      {"RSA key of 1024 bits",
       sign_encoded_parts(*small_key_, base64url_encode(header_json("RS256", "small-kid")),
                          base64url_encode(claims_with())),
       validation + "InvalidSignature"},
      {"payload not base64url", sign_encoded_parts(*test_key_, base64url_encode(h), "!!!"),
       validation + "Base64 error: Invalid symbol 33, offset 0."},
      {"signature not base64url", make_token(k, h, claims_with()) + "*", validation + "Base64 error: "},
      {"header without alg", make_token(k, R"({"kid":"test-kid"})", claims_with()),
       "Failed to decode token header: JSON error: missing field `alg`"},
      {"header with alg twice", make_token(k, R"({"alg":"RS256","kid":"test-kid","alg":"RS256"})", claims_with()),
       "Failed to decode token header: JSON error: duplicate field `alg`"},
      {"kid as a number", make_token(k, R"({"alg":"RS256","kid":7})", claims_with()),
       "Failed to decode token header: JSON error: invalid type: integer `7`, expected a string"},
      {"header not an object", make_token(k, "\"RS256\"", claims_with()),
       "Failed to decode token header: JSON error: invalid type: string \"RS256\", expected struct Header"},
      {"unreadable certificate", make_token(k, header_json("RS256", "garbage-kid"), claims_with()),
       "Failed to create decoding key: InvalidKeyFormat"},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(verify(c.token));
    // An expected text that ends in ": " is a marker for prefix matching, used by "payload not
    // JSON" and "signature not base64url". The size check demands that some detail follows the
    // prefix. A new row whose full text ends that way would be matched loosely too.
    if (c.expected.ends_with(": ")) {
      // Only the prefix is ours; the rest is the JSON reader's syntax message.
      EXPECT_TRUE(got.starts_with(c.expected) && got.size() > c.expected.size()) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST_F(VerifyToken, ConcurrentVerificationsEachFetchTheirOwnCertificates) {
  const std::string token = make_token(keys(), header_json(), claims_with());
  // Counted relative to this point, so earlier requests to the server would not disturb the sum.
  const int before = server_.requests();
  std::vector<std::future<Result<VerifiedUser>>> running;
  running.reserve(8);
  // The async policy forces real threads; a deferred task would only run inside get(), one after
  // another. The lambdas borrow the token and the fixture, which outlive them even if an assertion
  // returns early: futures from std::async wait in their destructors, and the vector is destroyed
  // before the token.
  for (int i = 0; i < 8; ++i) running.push_back(std::async(std::launch::async, [&] { return verify(token); }));
  for (auto& r : running) {
    const auto user = r.get();
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(user->uid, "uid-1");
  }
  // Eight verifications must cost exactly eight requests, so neither caching nor sharing a fetch
  // between threads would pass.
  EXPECT_EQ(server_.requests(), before + 8);
}

TEST_F(VerifyToken, RefusesAPayloadChangedAfterSigning) {
  const TokenKeys k = keys();
  const std::string token = make_token(k, header_json(), claims_with());
  const auto first_dot = token.find('.');
  const auto second_dot = token.find('.', first_dot + 1);
  // Keeps the header with its dot and everything from the second dot on, and swaps only the
  // payload between them. The old signature therefore stands over changed text. The new payload is
  // well formed and unexpired, so the signature is the only thing left to object to.
  const std::string forged = token.substr(0, first_dot + 1) +
                             base64url_encode(claims_with({{"sub", "\"uid-admin\""}})) + token.substr(second_dot);
  EXPECT_EQ(outcome(verify(forged)), "Token validation failed: InvalidSignature");
}

TEST_F(VerifyToken, PrintsTheProgressLinesButNeverTheToken) {
  const std::string token = make_token(keys(), header_json(), claims_with());
  ::testing::internal::CaptureStdout();
  const auto result = verify(token);
  // Capturing ends before the first assertion, so a failure cannot leave standard output
  // redirected.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_NE(out.find("🔐 Verifying token for project: korvanta\n"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ Token verified for user: uid-1\n"), std::string::npos) << out;
  // Looks for the signature, the text after the last dot; the next line looks for the encoded
  // header, the text before the first.
  EXPECT_EQ(out.find(token.substr(token.rfind('.') + 1)), std::string::npos) << out;
  EXPECT_EQ(out.find(token.substr(0, token.find('.'))), std::string::npos) << out;
}

TEST_F(VerifyToken, UsesTheSystemClockByDefault) {
  // Tokens here must be dated from the real clock, because kNow would not match it.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // The clock option is left unset, unlike in verify(), so the verifier has to find the time
  // itself.
  VerifyOptions options;
  options.certs_url = server_.url();
  const auto fresh = verify_firebase_token(make_token(keys(), header_json(), claims_with({}, "", now)), options);
  EXPECT_TRUE(fresh) << fresh.error();
  // Issued two hours ago with a lifetime of 3600 seconds, this token expired an hour ago, far
  // beyond the 60 seconds of leeway.
  const auto old = verify_firebase_token(make_token(keys(), header_json(), claims_with({}, "", now - 7200)), options);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "Token validation failed: ExpiredSignature");
}

}  // namespace
}  // namespace korvanta::auth::testing
