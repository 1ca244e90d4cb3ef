// The table compiled into the program against the front end's build output.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "../commands/temp_dir.hpp"
#include "korvanta/assets/lookup.hpp"

namespace korvanta::assets {
namespace {

namespace fs = std::filesystem;
// This must be the same build output that the embedded table was made from, or the comparisons
// below fail.
const fs::path kDist = KORVANTA_UI_DIST;

using ::korvanta::testing::read_whole_file;

// Builds a source expression as it appears in a Content-Security-Policy header. The 32-byte digest
// becomes 44 base64 characters, which EVP_EncodeBlock ends with a NUL; with the 8 characters in
// front and the closing quote that makes 53, the length checked below.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string main_script_path() {
  std::smatch m;
  const std::string shell = read_whole_file(kDist / "index.html");
  // [^>]* keeps the match inside one tag. The type attribute has to come before src, otherwise
  // nothing matches and the result is empty.
  static const std::regex re(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re");
  return std::regex_search(shell, m, re) ? m[1].str() : std::string();
}

TEST(EmbeddedTable, HoldsEveryBuiltFileWithItsExactBytes) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << "no front-end build output at " << kDist;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // Brings disk paths into the table's form, so assets/app.js under kDist becomes
    // "/assets/app.js".
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), kDist).generic_string());
  }
  const AssetTable& table = embedded_assets();
  std::set<std::string> in_table;
  for (const auto& row : table.rows) in_table.insert(std::string(row.path));
  // Comparing whole sets catches both a built file missing from the table and a row whose file no
  // longer exists.
  EXPECT_EQ(in_table, on_disk);

  for (const auto& path : on_disk) {
    auto served = lookup(path);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->path, path);
    // The leading slash is dropped because joining an absolute path to kDist would replace kDist
    // altogether.
    EXPECT_EQ(served->body, read_whole_file(kDist / path.substr(1))) << path;
    // A tiny file may grow a little when compressed, so a row may be larger than its plain body,
    // but by less than 32 bytes.
    EXPECT_LT(table.by_path.at(path)->data.size(), served->body.size() + 32) << path;
  }
}

TEST(EmbeddedTable, EveryWindowsPageAddressGetsTheSameShell) {
  const std::string shell = read_whole_file(kDist / "index.html");
  for (const char* request : {"/", "", "/index.html", "index.html", "/index"}) {
    auto served = lookup(request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->content_type, "text/html") << request;
    EXPECT_EQ(served->body, shell) << request;
  }
}

TEST(EmbeddedTable, TheShellsScriptIsServedAsScriptAndAMissingOneFallsBackToTheShell) {
  const std::string main_js = main_script_path();
  ASSERT_FALSE(main_js.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(main_js.rfind("/assets/", 0), 0u) << main_js;
  auto script = lookup(main_js);
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->body, read_whole_file(kDist / main_js.substr(1)));

  // The answer is a success carrying the HTML shell, so a caller cannot tell a missing file by
  // ok() alone.
  auto missing = lookup("/assets/does-not-exist.js");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->content_type, "text/html");
  EXPECT_EQ(missing->body, read_whole_file(kDist / "index.html"));
}

TEST(EmbeddedTable, CspHashesCoverTheMainBundleFirstThenTheChunks) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> scripts;
  for (const auto& row : table.rows) {
    if (row.path.ends_with(".js")) scripts.insert(std::string(row.path));
  }
  // With a single script, the check of the first hash at the end would say nothing about order.
  ASSERT_GE(scripts.size(), 2u) << "the clip list is a chunk of its own";
  ASSERT_EQ(table.csp_script_hashes.size(), scripts.size());
  EXPECT_TRUE(table.csp_page_hashes.empty());

  // 32 bytes encode to 43 base64 characters and one "=" of padding.
  static const std::regex form(R"('sha256-[A-Za-z0-9+/]{43}=')");
  std::set<std::string> expected;
  for (const auto& path : scripts) expected.insert(csp_hash(read_whole_file(kDist / path.substr(1))));
  std::set<std::string> got;
  for (const auto& h : table.csp_script_hashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(std::regex_match(h, form)) << h;
    got.insert(h);
  }
  EXPECT_EQ(got, expected);
  // The set comparison ignores order, so the main bundle's first place is checked separately.
  EXPECT_EQ(table.csp_script_hashes.front(), csp_hash(read_whole_file(kDist / main_script_path().substr(1))));
}

}  // namespace
}  // namespace korvanta::assets
