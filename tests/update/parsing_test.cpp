// SemVer precedence, manifest and minisign parsing, and signature checks with
// fixed keys (the feed tests sign with the real minisign instead).
#include <gtest/gtest.h>

#include "korvanta/update/base64.hpp"
#include "korvanta/update/manifest.hpp"
#include "korvanta/update/minisign.hpp"
#include "korvanta/update/semver.hpp"
#include "signing_kit.hpp"

namespace korvanta::update {
namespace {

TEST(SemVer, PrecedenceFollowsSemVer2) {
  // Each version ranks strictly below the next (the example chain of SemVer 2.0.0 and more).
  const std::vector<std::string> ascending = {"0.0.9",
                                              "0.1.0-alpha",
                                              "0.1.0-alpha.1",
                                              "0.1.0-alpha.beta",
                                              "0.1.0-beta",
                                              "0.1.0-beta.2",
                                              "0.1.0-beta.11",
                                              "0.1.0-rc.1",
                                              "0.1.0",
                                              "0.1.1",
                                              "0.2.0-rc.1",
                                              "0.2.0",
                                              "0.10.0",
                                              "1.0.0",
                                              "18446744073709551615.0.0"};
  // Fifteen versions give fourteen neighbouring pairs; each is compared in both directions, so a
  // result that ignores argument order fails.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(compare_precedence(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(*b, *a), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  EXPECT_EQ(compare_precedence(*parse_semver("0.2.0+build.7"), *parse_semver("0.2.0")), 0) << "build ignored";
}

TEST(SemVer, RejectsMalformedVersions) {
  // Among these are leading zeros, in the core and in the numeric prerelease part 01, empty
  // identifiers after -, after + or between dots, surrounding spaces, and 2^64, one more than the
  // largest major number accepted above.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
        "1.2.3-a+b..c", "1.2.3-é", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
}

// Four characters carry three bytes and each = means one byte fewer, so the first three cases
// yield 3, 2 and 1 bytes. The fourth uses + and /, which the URL-safe alphabet replaces.
TEST(Base64, DecodesStandardPaddedTextStrictly) {
  EXPECT_EQ(*base64_decode("TWFu"), "Man");
  EXPECT_EQ(*base64_decode("TWE="), "Ma");
  EXPECT_EQ(*base64_decode("TQ=="), "M");
  EXPECT_EQ(*base64_decode("+/8="), "\xfb\xff");
  // In order: missing padding, data after padding, the URL-safe alphabet, leftover bits, padding
  // inside a group, and a trailing space. For the leftover bits, the last group /x== holds one
  // byte in 12 bits; x has the value 49, binary 110001, and its low four bits should be zero.
  for (const char* bad : {"RWQ", "RWQ=x===", "RW-_", "RWQ+/x==", "R=Q=", "RWQ+/w= "}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

// name labels a row in failure messages. A row that parses is compared with fixed values in the
// loop below, so another good row would need the same version, address, size and minisig.
struct ManifestCase {
  const char* name;
  std::string text;
  std::string error;  // empty: parses
};

TEST(Manifest, ReadsThisMachinesPackageAndRefusesBadOnes) {
  // Shared by the good row and the one for another machine, so the machine name is what decides
  // between them.
  const std::string pkg = R"({"url": "https://feed.example/p", "size": 10, "minisig": "s", "extra": 1})";
  const std::vector<ManifestCase> cases = {
      {"good, unknown fields ignored", R"({"version": "0.2.0", "notes": "x", "packages": {"linux-x": )" + pkg + "}}",
       ""},
      {"not JSON", "version: 0.2.0", "the update manifest is not JSON"},
      {"not an object", "[1]", "the update manifest is not a JSON object"},
      {"no version", R"({"packages": {}})", "the update manifest has no version"},
      {"bad version", R"({"version": "2", "packages": {}})", "the update manifest has an invalid version \"2\""},
      {"no packages", R"({"version": "0.2.0"})", "the update manifest has no packages"},
      {"other machine", R"({"version": "0.2.0", "packages": {"linux-y": )" + pkg + "}}",
       "the update manifest has no package for linux-x"},
      {"http package",
       R"({"version": "0.2.0", "packages": {"linux-x": {"url": "http://a/p", "size": 1, "minisig": "s"}}})",
       "the update package address is not https"},
      {"negative size",
       R"({"version": "0.2.0", "packages": {"linux-x": {"url": "https://a/p", "size": -1, "minisig": "s"}}})",
       "the update package has no size"},
      {"size as text",
       R"({"version": "0.2.0", "packages": {"linux-x": {"url": "https://a/p", "size": "1", "minisig": "s"}}})",
       "the update package has no size"},
      {"empty package",
       R"({"version": "0.2.0", "packages": {"linux-x": {"url": "https://a/p", "size": 0, "minisig": "s"}}})",
       "the update package is empty"},
      {"over the cap",
       R"({"version": "0.2.0", "packages": {"linux-x": {"url": "https://a/p", "size": 101, "minisig": "s"}}})",
       "the update package of 101 bytes exceeds the limit of 100 bytes"},
      {"no minisig", R"({"version": "0.2.0", "packages": {"linux-x": {"url": "https://a/p", "size": 1}}})",
       "the update package has no minisig"},
  };
  for (const auto& c : cases) {
    // The limit is 100 bytes, so 10 passes and 101 is refused. The rows with a missing or bad
    // version also have empty packages, which shows that the version is checked first.
    auto m = parse_manifest(c.text, "linux-x", 100);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.name << ": " << m.error();
      EXPECT_EQ(m->version_text, "0.2.0");
      EXPECT_EQ(m->package.url, "https://feed.example/p");
      EXPECT_EQ(m->package.size, 10U);
      EXPECT_EQ(m->package.minisig, "s");
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error(), c.error) << c.name;
    }
  }
}

// A minisign public key and a signature of "hello\n" made with its secret key
// (trusted comment "version:0.2.0").
const std::string kPubFile =
    "untrusted comment: minisign public key "
    "A99E17606C14D01D\nRWQd0BRsYBeeqaoEGuNwxWymYh72eVnpVQgPOwVXuUrCqCWcCc6qpdHv\n";
// This form signs a BLAKE2b hash of the data, kSigLegacy the data itself. The last line is a
// second signature over the first one and the trusted comment, so editing the version text here
// would invalidate it.
const std::string kSigHashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQd0BRsYBeeqUg3YYGJcHFS03R8udwY0Lk0ZXyVlGnjbJxWcupzBm6hBFiFiRwvQczYNCzanjuqmwI2dpCEII7CGIg/rKZg3Qc=\n"
    "trusted comment: version:0.2.0\n"
    "EM/nAmrpoJDgdgp4R2unXZVPsu8jly6bm7W7NxgeRFi7nZd5VjN4rc+ezF/d7H+J139e/Tbfr8+v4CaqZ86WCg==\n";
const std::string kSigLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQd0BRsYBeeqeN/WyriBcwd1cDQWpNHqVBKjTgHEZJ36FAHDeS3ivPkKC6vzcpAGqpaAkKicagN6skhhiuO+G3UW4ZmbvrrvQA=\n"
    "trusted comment: version:0.2.0\n"
    "c+Bdq9/jlxzQq37X9h55aLO53SWnetkkEBd/W/QoOQBx1sl96v5h6kBi/2NQ6vBYC4wK4gV3MkW3zpH/y+jkBA==\n";

std::string b64(const std::string& s) { return testing::base64_encode(s); }

// The configured key is the whole public key file encoded in Base64 once more, on top of the
// Base64 key line inside it.
PublicKey our_key() {
  auto key = parse_configured_public_key(b64(kPubFile));
  EXPECT_TRUE(key) << key.error();
  return *key;
}

// Borrows the string's memory, so the string must outlive the span. A temporary argument lasts
// until the end of the full expression, which is enough for the calls below.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Minisign, ReadsTheConfiguredKeyWithItsKeyId) {
  const PublicKey key = our_key();
  // The comment shows the id as a little-endian number; the raw bytes are the other way round.
  EXPECT_EQ(key.key_id, (KeyId{0x1d, 0xd0, 0x14, 0x6c, 0x60, 0x17, 0x9e, 0xa9}));
  // A key line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. Two
  // letters plus 40 bytes have that length, so the last three rows fail on the extra line, the
  // algorithm Xy and the comment prefix, not on size.
  for (const std::string& bad : {std::string(""), std::string("not base64!"), b64("RWQd0BRsYBeeqaoE\n"),
                                 b64("untrusted comment: k\n" + b64("Ed" + std::string(40, 'k')) + "\nmore\n"),
                                 b64("untrusted comment: k\n" + b64("Xy" + std::string(40, 'k')) + "\n"),
                                 b64("comment: k\n" + b64("Ed" + std::string(40, 'k')) + "\n")}) {
    EXPECT_FALSE(parse_configured_public_key(bad)) << bad;
  }
}

TEST(Minisign, VerifiesBothSignatureFormsAndTheVersion) {
  const PublicKey key = our_key();
  const std::string data = "hello\n";
  EXPECT_TRUE(verify_package(key, kSigHashed, bytes_of(data), "0.2.0"));
  EXPECT_TRUE(verify_package(key, kSigLegacy, bytes_of(data), "0.2.0"));
  // The version must match in full: the signed text says 0.2.0, and 0.2 is refused although it is
  // a prefix.
  EXPECT_EQ(verify_package(key, kSigHashed, bytes_of(data), "0.2").error(),
            "the package signature is not for version 0.2");
  EXPECT_EQ(verify_package(key, kSigLegacy, bytes_of("hello!\n"), "0.2.0").error(),
            "the package signature does not match the package");
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  // Returns line i of kSigHashed, counted from 0, without its line break. Each pass moves start
  // beyond one newline, so i = 2 takes two passes and gives the trusted comment. i must be 0 to 3.
  const auto line = [](int i) {
    std::string s = kSigHashed;
    std::size_t start = 0;
    for (int n = 0; n < i; ++n) start = s.find('\n', start) + 1;
    return s.substr(start, s.find('\n', start) - start);
  };
  // 2 algorithm bytes, 8 key id bytes and 64 signature bytes make 74. Dropping the first gives the
  // 73-byte row; swapping the first two keeps 74, so that row gets past the length check and fails
  // on the algorithm. Filler bytes are enough because parse_signature gets no key and cannot
  // verify anything.
  const std::string raw_sig = "ED" + std::string(8, 'k') + std::string(64, 's');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"untrusted comment: x\n" + line(1) + "\n" + line(2) + "\n",
       "the package signature is not a minisign signature (four lines)"},
      {kSigHashed + "extra\n", "the package signature is not a minisign signature (four lines)"},
      {"comment: x\n" + line(1) + "\n" + line(2) + "\n" + line(3) + "\n",
       "the package signature lacks its untrusted comment line"},
      {line(0) + "\n" + line(1) + "\ncomment: x\n" + line(3) + "\n",
       "the package signature lacks its trusted comment line"},
      {line(0) + "\n" + b64(raw_sig.substr(1)) + "\n" + line(2) + "\n" + line(3) + "\n",
       "the package signature has 73 bytes instead of 74"},
      {line(0) + "\n" + b64("Xx" + raw_sig.substr(2)) + "\n" + line(2) + "\n" + line(3) + "\n",
       "the package signature uses an unsupported algorithm"},
      {line(0) + "\n" + line(1) + "\n" + line(2) + "\n" + b64(std::string(63, 'g')) + "\n",
       "the package signature's global signature has 63 bytes instead of 64"},
      {line(0) + "\n" + line(1) + " \n" + line(2) + "\n" + line(3) + "\n", "the package signature is not valid Base64"},
  };
  // The exact message is compared because a refusal alone would not show which check caught the
  // row.
  for (const auto& [text, error] : cases) {
    auto sig = parse_signature(text);
    ASSERT_FALSE(sig) << text;
    EXPECT_EQ(sig.error(), error) << text;
  }
}

}  // namespace
}  // namespace korvanta::update
