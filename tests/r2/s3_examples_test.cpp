// The signer core against the worked examples of the Amazon S3 API Reference
// (header signing and the presigned GET), region us-east-1, service s3.
#include <gtest/gtest.h>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/sigv4.hpp"
#include "korvanta/r2/uri_encode.hpp"

namespace korvanta::r2::sigv4 {
namespace {

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SigningInput example_input() {
  return {.access_key_id = "AKIAIOSFODNN7EXAMPLE",
          .secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
          .region = "us-east-1",
          .service = "s3",
          .time = UtcDateTime::from_civil(2013, 5, 24)};
}

struct HeaderExample {
  const char* name;
  const char* method;
  const char* raw_path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<HeaderField> extra_headers;
  std::string body;
  const char* signed_headers;
  const char* creq_hash;
  const char* signature;
};

TEST(S3Examples, HeaderSignedRequests) {
  const std::string put_body = "Welcome to Amazon S3.";
  const HeaderExample cases[] = {
      {"GET Object",
       "GET",
       "/test.txt",
       {},
       {{"Range", "bytes=0-9"}},
       "",
       "host;range;x-amz-content-sha256;x-amz-date",
       "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT Object",
       "PUT",
       "/test$file.text",
       {},
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       put_body,
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET Bucket Lifecycle",
       "GET",
       "/",
       {{"lifecycle", ""}},
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET Bucket",
       "GET",
       "/",
       {{"max-keys", "2"}, {"prefix", "J"}},
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload_hash = sha256_hex(c.body);
    std::vector<HeaderField> fields = c.extra_headers;
    fields.push_back({"Host", "examplebucket.s3.amazonaws.com"});
    fields.push_back({"x-amz-content-sha256", payload_hash});
    fields.push_back({"x-amz-date", "20130524T000000Z"});
    const CanonicalHeaders headers = canonical_headers(fields);
    EXPECT_EQ(headers.signed_headers, c.signed_headers);

    const CanonicalRequest request{.method = c.method,
                                   .path = uri_encode(c.raw_path, false),
                                   .query = canonical_query(c.query),
                                   .headers = headers.block,
                                   .signed_headers = headers.signed_headers,
                                   .payload_hash = payload_hash};
    const Signed s = sign_request(request, example_input());
    EXPECT_EQ(sha256_hex(s.canonical_request), c.creq_hash);
    EXPECT_EQ(s.string_to_sign.substr(s.string_to_sign.rfind('\n') + 1), c.creq_hash);
    EXPECT_EQ(s.signature, c.signature);
    EXPECT_EQ(s.authorization,
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=" +
                  std::string(c.signed_headers) + ", Signature=" + c.signature);
  }
}

TEST(S3Examples, PutObjectPathAndPayload) {
  EXPECT_EQ(uri_encode("/test$file.text", false), "/test%24file.text");
  EXPECT_EQ(sha256_hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sha256_hex(""), kEmptyHash);
}

TEST(S3Examples, PresignedGet) {
  const std::string query = presigned_get_query("/test.txt", "examplebucket.s3.amazonaws.com", example_input(), 86400);
  EXPECT_EQ("https://examplebucket.s3.amazonaws.com/test.txt?" + query,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-"
            "Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");

  const CanonicalRequest request{.method = "GET",
                                 .path = "/test.txt",
                                 .query = query.substr(0, query.find("&X-Amz-Signature=")),
                                 .headers = "host:examplebucket.s3.amazonaws.com\n",
                                 .signed_headers = "host",
                                 .payload_hash = std::string(kUnsignedPayload)};
  EXPECT_EQ(sha256_hex(canonical_request_text(request)),
            "3bfa292879f6447bbcda7001decf97f4a54dc650c8942174ae0a9121cf58ad04");
}

TEST(S3Examples, SigningKeyOfThePublishedDerivationExample) {
  const Digest key = derive_signing_key("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
  EXPECT_EQ(to_hex(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

}  // namespace
}  // namespace korvanta::r2::sigv4
