// The multi-object delete's request (body, MD5, signed query) and the reading of its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/multi_delete.hpp"
#include "korvanta/r2/object_request.hpp"
#include "korvanta/r2/sigv4.hpp"

namespace korvanta::r2 {
namespace {

TEST(MultiDelete, Md5IsWrittenInBase64) {
  // RFC 1321 test suite values, as base64.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "V+30oivjyVWsSdouIQe2eg=="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(md5_base64(in), out) << in;
}

TEST(MultiDelete, BodyEscapesEveryKeyInQuietMode) {
  EXPECT_EQ(delete_request_body({"images/o/a.png", "a&b<c>\"d\"'e'"}),
            R"(<?xml version="1.0" encoding="UTF-8"?><Delete xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
            "<Quiet>true</Quiet><Object><Key>images/o/a.png</Key></Object>"
            "<Object><Key>a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;</Key></Object></Delete>");
  struct Case {
    std::string key;
    bool fits;
  };
  const std::vector<Case> cases = {{"images/o/a.png", true},   {"caf\u00e9 +=&.png", true}, {"", false},
                                   {"tab\there.png", false},   {"cr\r.png", false},         {"nl\n.png", false},
                                   {std::string("nul\0x", 5), false}};
  for (const auto& c : cases) EXPECT_EQ(fits_delete_body(c.key), c.fits) << c.key;
}

TEST(MultiDelete, AnswerGivesTheKeysNotDeleted) {
  struct Case {
    std::string xml;
    bool is_result;
    std::vector<std::pair<std::string, std::string>> failures;
  };
  const std::vector<Case> cases = {
      {R"(<?xml version="1.0" encoding="UTF-8"?><DeleteResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>)",
       true,
       {}},
      {"<DeleteResult><Deleted><Key>images/o/a.png</Key></Deleted></DeleteResult>", true, {}},
      {"<DeleteResult><Error><Key>images/o/a&amp;b.png</Key><Code>AccessDenied</Code><Message>Access "
       "Denied</Message></Error><Deleted><Key>x</Key></Deleted><Error><Key>caf&#xE9;&#32;&#233;.png</Key>"
       "<Code>InternalError</Code><Message>try &lt;again&gt;</Message></Error></DeleteResult>",
       true,
       {{"images/o/a&b.png", "AccessDenied: Access Denied"},
        {"caf\u00e9 \u00e9.png", "InternalError: try <again>"}}},
      {"<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_delete_result(c.xml), c.is_result) << c.xml;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : delete_result_errors(c.xml)) got.emplace_back(f.key, f.error);
    EXPECT_EQ(got, c.failures) << c.xml;
  }
}

TEST(MultiDelete, RequestSignsTheDeleteQueryTheBodyHashAndItsMd5) {
  const R2Config config{.endpoint = "https://acc.r2.example.com",
                        .host = "acc.r2.example.com",
                        .bucket = "korvanta",
                        .access_key_id = "AKIDTEST",
                        .secret_access_key = "Very+Secret/Key-123"};
  const UtcDateTime now = UtcDateTime::from_civil(2026, 12, 17, 5, 4, 3);
  const std::string body = delete_request_body({"images/o/a.png"});
  const std::string hash = sha256_hex(body);
  const ObjectRequest req = build_delete_objects_request(config, now, hash, md5_base64(body));
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "https://acc.r2.example.com/korvanta?delete=");
  const std::string creq = "POST\n/korvanta\ndelete=\ncontent-md5:" + md5_base64(body) +
                           "\ncontent-type:application/xml\nhost:acc.r2.example.com\nx-amz-content-sha256:" + hash +
                           "\nx-amz-date:20261217T050403Z\n\ncontent-md5;content-type;host;x-amz-content-sha256;"
                           "x-amz-date\n" +
                           hash;
  const std::string scope = "20261217/auto/s3/aws4_request";
  const std::string sig = sigv4::signature(derive_signing_key(config.secret_access_key, "20261217"),
                                           sigv4::string_to_sign("20261217T050403Z", scope, creq));
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Host", "acc.r2.example.com"},
      {"x-amz-date", "20261217T050403Z"},
      {"x-amz-content-sha256", hash},
      {"content-type", "application/xml"},
      {"content-md5", md5_base64(body)},
      {"Authorization", "AWS4-HMAC-SHA256 Credential=AKIDTEST/" + scope +
                            ", SignedHeaders=content-md5;content-type;host;x-amz-content-sha256;x-amz-date, "
                            "Signature=" +
                            sig}};
  EXPECT_EQ(req.headers, headers);
}

}  // namespace
}  // namespace korvanta::r2
