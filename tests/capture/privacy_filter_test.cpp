#include <gtest/gtest.h>

#include <set>

#include "korvanta/capture/privacy_filter.hpp"

namespace korvanta::capture {
namespace {

struct SecretCase {
  std::string name;
  std::string text;
  bool secret;
};

class PrivacyFilter : public ::testing::TestWithParam<SecretCase> {};

TEST_P(PrivacyFilter, Decides) { EXPECT_EQ(looks_like_secret(GetParam().text), GetParam().secret) << GetParam().text; }

const std::string kPem = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA1234\n-----END RSA PRIVATE KEY-----\n";

INSTANTIATE_TEST_SUITE_P(
    Table, PrivacyFilter,
    ::testing::Values(
        SecretCase{"empty", "", false}, SecretCase{"white_space_only", " \t\n\u3000\u2029", false},
        SecretCase{"ordinary_sentence", "Meet me at the station at 5", false},
        SecretCase{"pem_private_key", kPem, true},
        SecretCase{"pem_openssh_end_line_only", "xx -----END OPENSSH PRIVATE KEY-----", true},
        SecretCase{"pem_lower_case_is_not_rule_1", "begin private key-----", false},
        SecretCase{"pem_certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", false},
        SecretCase{"pem_public_key", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", false},
        SecretCase{"jwt_two_dots", "eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl", true},
        SecretCase{"eyj_any_dots_by_prefix", "eyJ no dots here at all", true},
        SecretCase{"eyj_lower_case_prefix", "EYJ", true}, SecretCase{"prefix_upper_case", "GHP_abc", true},
        SecretCase{"prefix_payment", "sk_live_abc", true}, SecretCase{"prefix_generic_secret_key", "sk-proj", true},
        SecretCase{"prefix_cloud_key_id", "AKIAIOSFODNN7EXAMPLE", true},
        SecretCase{"prefix_after_trim", "  xoxb-123 ", true}, SecretCase{"prefix_not_at_start", "token ghp_abc", false},
        SecretCase{"password_colon", "Password: hunter2", true},
        SecretCase{"pwd_inside_name_with_equals", "DB_PWD=abc", true},
        SecretCase{"keyword_without_separator", "my password is long", false},
        SecretCase{"separator_before_keyword", "note: secret", true},
        SecretCase{"secretary_colon", "Secretary: Anna", true},
        SecretCase{"keyword_upper_case_unicode_line", "API-KEY = é", true},
        SecretCase{"bearer_ten_letters", "Bearer abcdefghij", true},
        SecretCase{"bearer_eight_letters", "Bearer abcdefgh", false},
        SecretCase{"authorization_header_bearer", "Authorization: Bearer abcdefghij", false},
        SecretCase{"indented_bearer_line", "first line\n  bearer abcdefghijkl", false},
        SecretCase{"credential_line_among_others", "hello\n\nuser=bob\r\npasswd=x\nbye", true},
        SecretCase{"carriage_return_inside_a_line_counts", "Bearer abcdefg\rh", true},
        SecretCase{"carriage_return_before_line_feed_dropped", "Bearer abcdefgh\r\nnext", false},
        SecretCase{"bare_token_24", "a1b2c3d4e5f6g7h8i9j0k1l2", true},
        SecretCase{"bare_token_23", "a1b2c3d4e5f6g7h8i9j0k1l", false},
        SecretCase{"bare_token_letters_only", "abcdefghijklmnopqrstuvwx", false},
        SecretCase{"bare_token_digits_only", "123456789012345678901234", false},
        SecretCase{"bare_token_trimmed", "   a1b2c3d4e5f6g7h8i9j0k1l2  \n", true},
        SecretCase{"bare_token_with_colon", "a1b2c3d4e5f6:g7h8i9j0k1l2", false},
        SecretCase{"bare_token_with_space", "a1b2c3d4e5f6 g7h8i9j0k1l2", false},
        SecretCase{"bare_token_with_backslash", "a1b2c3d4e5f6\\g7h8i9j0k1l2", false},
        SecretCase{"bare_token_with_non_ascii", "a1b2c3d4e5f6ég7h8i9j0k1l2", false},
        SecretCase{"bare_token_with_ideographic_space", "a1b2c3d4e5f6\u3000g7h8i9j0k1l2", false},
        SecretCase{"address_without_scheme", "example.com/path/to/page1234", true},
        SecretCase{"address_with_scheme", "https://example.com/path/to/page1234", false},
        SecretCase{"scheme_in_capitals", "HTTPS://EXAMPLE.COM/PATH/TO/PAGE1234", false},
        SecretCase{"other_scheme", "ftp://example.com/path/to/page1234", false},
        SecretCase{"base64_chars", "QUJDRA==+/-_.abcdef123456", true}),
    [](const auto& test_info) { return test_info.param.name; });

TEST(PrivacyFilterTables, PrefixTableIsLowerCaseAsciiOfThreeToElevenBytesAndUnique) {
  std::set<std::string_view> seen;
  for (std::string_view p : SECRET_TOKEN_PREFIXES) {
    EXPECT_GE(p.size(), 3u) << p;
    EXPECT_LE(p.size(), 11u) << p;
    for (char c : p) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') << p;
    }
    EXPECT_TRUE(seen.insert(p).second) << p;
  }
  EXPECT_EQ(SECRET_TOKEN_PREFIXES.back(), "eyj");
}

TEST(PrivacyFilterTables, EveryPrefixAndKeywordTriggers) {
  for (std::string_view p : SECRET_TOKEN_PREFIXES) EXPECT_TRUE(looks_like_secret(std::string(p) + "x y")) << p;
  for (std::string_view k : SECRET_KEYWORDS) {
    EXPECT_TRUE(looks_like_secret(std::string(k) + " = v")) << k;
    EXPECT_FALSE(looks_like_secret(std::string(k) + " v")) << k;
  }
}

TEST(PrivacyFilterUnicode, FullLowerCasingAppliesToKeywords) {
  // "İ" lower-cases to "i̇" (two code points) in the full mapping; the keyword then does not match.
  EXPECT_FALSE(looks_like_secret("PASSWORD\u0130"));  // no separator anyway
  // Capital sigma at a word end becomes final sigma; keywords still match the ASCII part.
  EXPECT_TRUE(looks_like_secret("ΣΟΦΟΣ password: x"));
  // Upper-case non-ASCII before an ASCII keyword keeps the line a credential line.
  EXPECT_TRUE(looks_like_secret("ÄÖÜ SECRET=1"));
}

}  // namespace
}  // namespace korvanta::capture
