#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/object_request.hpp"
#include "korvanta/r2/response_text.hpp"
#include "korvanta/r2/sigv4.hpp"
#include "korvanta/r2/status_text.hpp"
#include "korvanta/r2/uri_encode.hpp"

namespace korvanta::r2 {
namespace {

TEST(UriEncode, UnreservedKeptEverythingElseEscapedUpperCase) {
  struct Case {
    std::string in;
    bool encode_slash;
    std::string out;
  };
  const Case cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"images/org_1/ab.png", false, "images/org_1/ab.png"},
      {"images/org_1/ab.png", true, "images%2Forg_1%2Fab.png"},
      {"a b", false, "a%20b"},
      {"é", false, "%C3%A9"},
      {"+=&?#%", false, "%2B%3D%26%3F%23%25"},
      {"😀", true, "%F0%9F%98%80"},
      {std::string("\x00\x7f\xff", 3), false, "%00%7F%FF"},
      {"", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_encode(c.in, c.encode_slash), c.out) << c.in;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::vector<std::uint8_t> bytes{'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex(bytes), sha256_hex("abc"));
}

TEST(HmacSha256, Rfc4231Vectors) {
  const std::string long_key(131, '\xaa');
  struct Case {
    std::string key;
    std::string data;
    std::string mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.data;
}

TEST(SigningKey, UsesTheStoreRegionAndService) {
  const Digest ours = derive_signing_key("secret", "20261217");
  EXPECT_EQ(ours, sigv4::derive_signing_key("secret", "20261217", "auto", "s3"));
  EXPECT_NE(ours, sigv4::derive_signing_key("secret", "20261217", "us-east-1", "s3"));
  EXPECT_NE(ours, sigv4::derive_signing_key("secret", "20261218", "auto", "s3"));
}

TEST(StatusText, StandardPhraseOrUnknown) {
  struct Case {
    long status;
    const char* text;
  };
  const Case cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {400, "400 Bad Request"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text);
  EXPECT_TRUE(reason_phrase(306).empty());
}

TEST(LossyUtf8, ReplacesEachBadByte) {
  const auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(lossy_utf8(bytes("plain é 😀")), "plain é 😀");
  EXPECT_EQ(lossy_utf8(bytes("a\xff"
                             "b")),
            "a\uFFFDb");
  EXPECT_EQ(lossy_utf8(bytes("\xc3")), "\uFFFD");                      // cut short
  EXPECT_EQ(lossy_utf8(bytes("\xc0\xaf")), "\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(lossy_utf8(bytes("\xed\xa0\x80")), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(lossy_utf8({}), "");
}

}  // namespace
}  // namespace korvanta::r2
