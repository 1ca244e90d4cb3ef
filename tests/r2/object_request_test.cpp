// Signed object requests and presigned addresses for fixed settings and time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/multi_delete.hpp"
#include "korvanta/r2/object_request.hpp"
#include "korvanta/r2/sigv4.hpp"

namespace korvanta::r2 {
namespace {

const R2Config kConfig{.endpoint = "https://acc.r2.example.com",
                       .host = "acc.r2.example.com",
                       .bucket = "korvanta",
                       .access_key_id = "AKIDTEST",
                       .secret_access_key = "Very+Secret/Key-123"};
const UtcDateTime kNow = UtcDateTime::from_civil(2026, 12, 17, 5, 4, 3);

using Headers = std::vector<std::pair<std::string, std::string>>;

// The expected Authorization for a canonical request written out in full.
std::string expected_authorization(const std::string& canonical_request, const std::string& signed_headers) {
  const std::string scope = "20261217/auto/s3/aws4_request";
  const std::string sts = sigv4::string_to_sign("20261217T050403Z", scope, canonical_request);
  const std::string sig = sigv4::signature(derive_signing_key(kConfig.secret_access_key, "20261217"), sts);
  return "AWS4-HMAC-SHA256 Credential=AKIDTEST/" + scope + ", SignedHeaders=" + signed_headers + ", Signature=" + sig;
}

TEST(ObjectRequest, PutSignsContentTypeAndSendsHeadersInOrder) {
  const std::string hash = sha256_hex("png bytes");
  const ObjectRequest req = build_object_request(kConfig, kNow, "PUT", "images/org_1/abc.png", hash, "image/png");
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.url, "https://acc.r2.example.com/korvanta/images/org_1/abc.png");
  const std::string creq =
      "PUT\n/korvanta/images/org_1/abc.png\n\ncontent-type:image/png\nhost:acc.r2.example.com\n"
      "x-amz-content-sha256:" +
      hash +
      "\nx-amz-date:20261217T050403Z\n\n"
      "content-type;host;x-amz-content-sha256;x-amz-date\n" +
      hash;
  EXPECT_EQ(
      req.headers,
      (Headers{{"Host", "acc.r2.example.com"},
               {"x-amz-date", "20261217T050403Z"},
               {"x-amz-content-sha256", hash},
               {"content-type", "image/png"},
               {"Authorization", expected_authorization(creq, "content-type;host;x-amz-content-sha256;x-amz-date")}}));
}

TEST(ObjectRequest, GetAndDeleteSignHostHashAndDate) {
  const std::string empty = sha256_hex("");
  for (const char* method : {"GET", "DELETE"}) {
    SCOPED_TRACE(method);
    const ObjectRequest req = build_object_request(kConfig, kNow, method, "k.txt", empty, std::nullopt);
    const std::string creq = std::string(method) +
                             "\n/korvanta/k.txt\n\nhost:acc.r2.example.com\nx-amz-content-sha256:" + empty +
                             "\nx-amz-date:20261217T050403Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + empty;
    EXPECT_EQ(req.headers,
              (Headers{{"Host", "acc.r2.example.com"},
                       {"x-amz-date", "20261217T050403Z"},
                       {"x-amz-content-sha256", empty},
                       {"Authorization", expected_authorization(creq, "host;x-amz-content-sha256;x-amz-date")}}));
  }
}

// The store signs the canonical form of what it receives: values trimmed and
// inner runs of blanks collapsed. A value sent with such runs must be signed
// in that form, or the store refuses the request.
TEST(ObjectRequest, ContentTypeIsSignedInItsCanonicalForm) {
  const std::string hash = sha256_hex("x");
  const ObjectRequest req =
      build_object_request(kConfig, kNow, "PUT", "k", hash, std::string_view("text/plain;  charset=utf-8"));
  const std::string creq =
      "PUT\n/korvanta/k\n\ncontent-type:text/plain; charset=utf-8\nhost:acc.r2.example.com\n"
      "x-amz-content-sha256:" +
      hash +
      "\nx-amz-date:20261217T050403Z\n\n"
      "content-type;host;x-amz-content-sha256;x-amz-date\n" +
      hash;
  ASSERT_EQ(req.headers.size(), 5u);
  EXPECT_EQ(req.headers[3], (std::pair<std::string, std::string>{"content-type", "text/plain;  charset=utf-8"}));
  EXPECT_EQ(req.headers[4].second, expected_authorization(creq, "content-type;host;x-amz-content-sha256;x-amz-date"));
}

TEST(ObjectRequest, KeysArePercentEncodedInPathAndUrl) {
  struct Case {
    const char* key;
    const char* url;
  };
  const Case cases[] = {
      {"a/b/c.png", "https://acc.r2.example.com/korvanta/a/b/c.png"},
      {"my file é.png", "https://acc.r2.example.com/korvanta/my%20file%20%C3%A9.png"},
      {"x+y=z&w", "https://acc.r2.example.com/korvanta/x%2By%3Dz%26w"},
      {"a/../b/./c", "https://acc.r2.example.com/korvanta/a/../b/./c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(object_path(kConfig, c.key), std::string(c.url).substr(kConfig.endpoint.size()));
    const ObjectRequest req = build_object_request(kConfig, kNow, "GET", c.key, sha256_hex(""), std::nullopt);
    EXPECT_EQ(req.url, c.url);
  }
}

TEST(ObjectRequest, BucketIsInsertedUnencoded) {
  R2Config config = kConfig;
  config.bucket = "b k";
  EXPECT_EQ(object_path(config, "k"), "/b k/k");
}

TEST(PresignedUrl, LayoutAndSignature) {
  const std::string url = build_presigned_get_url(kConfig, kNow, "images/org 1/é.png", 3600);
  const std::string prefix = "https://acc.r2.example.com/korvanta/images/org%201/%C3%A9.png?";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  const std::string query = url.substr(prefix.size());
  const std::string canonical_query =
      "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDTEST%2F20261217%2Fauto%2Fs3%2Faws4_request"
      "&X-Amz-Date=20261217T050403Z&X-Amz-Expires=3600&X-Amz-SignedHeaders=host";
  ASSERT_TRUE(query.starts_with(canonical_query + "&X-Amz-Signature=")) << query;
  const std::string creq = "GET\n/korvanta/images/org%201/%C3%A9.png\n" + canonical_query +
                           "\nhost:acc.r2.example.com\n\nhost\nUNSIGNED-PAYLOAD";
  const std::string sts = sigv4::string_to_sign("20261217T050403Z", "20261217/auto/s3/aws4_request", creq);
  EXPECT_EQ(query.substr(query.rfind('=') + 1),
            sigv4::signature(derive_signing_key(kConfig.secret_access_key, "20261217"), sts));
}

TEST(PresignedUrl, ExpiryWrittenWithoutLeadingZeros) {
  for (const std::uint32_t seconds : {0u, 1u, 604800u, 4294967295u}) {
    const std::string url = build_presigned_get_url(kConfig, kNow, "k", seconds);
    EXPECT_NE(url.find("&X-Amz-Expires=" + std::to_string(seconds) + "&"), std::string::npos) << url;
  }
}

TEST(SecretKey, NeverLeavesTheSigner) {
  const ObjectRequest put = build_object_request(kConfig, kNow, "PUT", "k", sha256_hex("x"), "text/plain");
  const std::string url = build_presigned_get_url(kConfig, kNow, "k", 60);
  for (const std::string& encoded : {kConfig.secret_access_key, std::string("Very%2BSecret%2FKey-123")}) {
    EXPECT_EQ(url.find(encoded), std::string::npos);
    EXPECT_EQ(put.url.find(encoded), std::string::npos);
    for (const auto& [name, value] : put.headers) EXPECT_EQ(value.find(encoded), std::string::npos) << name;
  }
}

TEST(ObjectRequest, MultiDeleteSignsTheDeleteQueryTheBodyHashAndItsMd5) {
  const std::string body = delete_request_body({"images/o/a.png"});
  const std::string hash = sha256_hex(body);
  const std::string md5 = md5_base64(body);
  const ObjectRequest req = build_delete_objects_request(kConfig, kNow, hash, md5);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://acc.r2.example.com/korvanta?delete=");
  const std::string signed_headers = "content-md5;content-type;host;x-amz-content-sha256;x-amz-date";
  const std::string creq = "POST\n/korvanta\ndelete=\ncontent-md5:" + md5 +
                           "\ncontent-type:application/xml\nhost:acc.r2.example.com\nx-amz-content-sha256:" + hash +
                           "\nx-amz-date:20261217T050403Z\n\n" + signed_headers + "\n" + hash;
  const Headers expected = {{"Host", "acc.r2.example.com"},
                            {"x-amz-date", "20261217T050403Z"},
                            {"x-amz-content-sha256", hash},
                            {"content-type", "application/xml"},
                            {"content-md5", md5},
                            {"Authorization", expected_authorization(creq, signed_headers)}};
  EXPECT_EQ(req.headers, expected);
}

}  // namespace
}  // namespace korvanta::r2
