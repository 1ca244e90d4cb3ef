// The multi-object delete's body and MD5, and the reading of its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta/r2/crypto.hpp"
#include "korvanta/r2/multi_delete.hpp"

namespace korvanta::r2 {
namespace {

// The base64 is of the 16 raw digest bytes, not of their hex text, hence 24 characters ending in
// two equals signs. The last input has 80 bytes, more than one 64-byte MD5 block.
TEST(MultiDelete, Md5IsWrittenInBase64) {
  // RFC 1321 test suite values, as base64.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "1B2M2Y8AsgTpgAmY7PhCfg=="},
      {"abc", "kAFQmDzST7DWlj99KOF/cg=="},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "V+30oivjyVWsSdouIQe2eg=="},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(md5_base64(in), out) << in;
}

// Quiet mode asks the server to list just the keys that failed. Keys keep their order, and the
// five characters special to XML are written as entities.
TEST(MultiDelete, BodyEscapesEveryKeyInQuietMode) {
  EXPECT_EQ(delete_request_body({"images/o/a.png", "a&b<c>\"d\"'e'"}),
            R"(<?xml version="1.0" encoding="UTF-8"?><Delete xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)"
            "<Quiet>true</Quiet><Object><Key>images/o/a.png</Key></Object>"
            "<Object><Key>a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;</Key></Object></Delete>");
  struct Case {
    std::string key;
    bool fits;
  };
  // XML 1.0 has no place for NUL, U+FFFE or U+FFFF; tab, carriage return and newline are turned
  // down as well, and so is an empty key. U+FFFD is the last one accepted before the gap. The NUL
  // key gives its length, 5, as the literal would otherwise end after three characters.
  const std::vector<Case> cases = {{"images/o/a.png", true},   {"caf\u00e9 +=&.png", true}, {"", false},
                                   {"tab\there.png", false},   {"cr\r.png", false},         {"nl\n.png", false},
                                   {std::string("nul\0x", 5), false}, {"non\uFFFEchar", false},
                                   {"non\uFFFFchar", false},         {"last\uFFFDok", true}};
  for (const auto& c : cases) EXPECT_EQ(fits_delete_body(c.key), c.fits) << c.key;
}

// A failure's text is its code, a colon, a space and its message, with entities decoded: hex E9
// and decimal 233 both give é, and 32 a space. The last case, an error for the whole request,
// yields no failures just like full success, so is_delete_result has to tell them apart.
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

}  // namespace
}  // namespace korvanta::r2
