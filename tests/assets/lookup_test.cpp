// Path lookup and its fallbacks, on a table made for the test.
#include <gtest/gtest.h>

#include "brotli_fixture.hpp"
#include "korvanta/assets/lookup.hpp"

namespace korvanta::assets {
namespace {

// One request and the path of the row that must answer it.
struct LookupCase {
  const char* request;
  const char* served;
};

class LookupRules : public ::testing::TestWithParam<LookupCase> {
 protected:
  // The rows are chosen to compete: "/about" stands beside "/about.html", and "/docs" exists only
  // through its index page. Returning by value works because moving a deque leaves its elements in
  // place, so the rows still point at the right paths and bytes; a copy would point into the
  // source object.
  static testing::FakeRows make_rows() {
    testing::FakeRows rows;
    rows.add("/index.html", "<!doctype html>shell");
    rows.add("/about.html", "about page");
    rows.add("/docs/index.html", "docs page");
    rows.add("/assets/app.js", "console.log(1)");
    rows.add("/assets/style.css", "body{}");
    rows.add("/favicon.svg", "<svg/>");
    rows.add("/about", "the bare file");
    return rows;
  }
};

TEST_P(LookupRules, ServesTheExpectedRow) {
  // rows has to outlive the table, since it owns the paths and bytes that the table's rows refer
  // to.
  auto rows = make_rows();
  auto table = rows.table();
  auto served = lookup(table, GetParam().request);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(served->path, GetParam().served);
}

// For example, "/docs/index" is no row, but adding ".html" gives "/docs/index.html". "/docs//"
// loses one slash and becomes "/docs/", for which neither added ending gives a row, so the shell
// answers. "/about/" becomes "/about" and then matches the bare file rather than "/about.html".
INSTANTIATE_TEST_SUITE_P(Paths, LookupRules,
                         ::testing::Values(LookupCase{"/", "/index.html"},                  // empty after the slash
                                           LookupCase{"", "/index.html"},                   // empty
                                           LookupCase{"/index.html", "/index.html"},        // exact
                                           LookupCase{"index.html", "/index.html"},         // relative form
                                           LookupCase{"/assets/app.js", "/assets/app.js"},  // exact
                                           LookupCase{"/about", "/about"},                  // exact wins over .html
                                           LookupCase{"/about/", "/about"},          // one trailing slash dropped
                                           LookupCase{"/docs", "/docs/index.html"},  // + "/index.html"
                                           LookupCase{"/docs/", "/docs/index.html"},
                                           LookupCase{"/docs/index", "/docs/index.html"},    // + ".html"
                                           LookupCase{"/assets/missing.js", "/index.html"},  // falls back to the shell
                                           LookupCase{"/assets/", "/index.html"},
                                           LookupCase{"/docs//", "/index.html"},           // only one slash is dropped
                                           LookupCase{"/ASSETS/APP.JS", "/index.html"}));  // case matters

TEST(Lookup, AnswersThePlainBytesAndTheContentTypeOfTheRowFound) {
  testing::FakeRows rows;
  rows.add("/index.html", "<p>shell</p>");
  // The long run compresses to very little, so the body is far larger than its row, and the "end"
  // at its tail shows that nothing was cut off.
  rows.add("/assets/app.js", std::string(100000, 'x') + "end");
  auto table = rows.table();

  auto script = lookup(table, "/assets/app.js");
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->body, std::string(100000, 'x') + "end");

  // A missing script gets the page shell, typed as HTML rather than script.
  auto missing = lookup(table, "/assets/other.js");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->content_type, "text/html");
  EXPECT_EQ(missing->body, "<p>shell</p>");
}

// The shell is the last resort, so without an "/index.html" row find_asset returns null and lookup
// turns that into an error naming the request. Paths that have a row of their own are still
// served.
TEST(Lookup, WithoutAPageShellAMissingPathIsAnError) {
  testing::FakeRows rows;
  rows.add("/assets/app.js", "x");
  auto table = rows.table();
  EXPECT_EQ(find_asset(table, "/nope"), nullptr);
  auto missing = lookup(table, "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Asset not found: /nope");
  EXPECT_TRUE(lookup(table, "/assets/app.js").ok());
}

TEST(Lookup, ACorruptRowIsAnErrorNotAPartialBody) {
  static const unsigned char garbage[] = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
  // The row claims 100 plain bytes, but its data is not meant to decode. The table is built
  // straight from this array, without FakeRows, which would compress whatever it was given.
  const EmbeddedAsset rows[] = {{"/index.html", garbage, 100}};
  auto table = make_asset_table(rows);
  auto served = lookup(table, "/");
  ASSERT_FALSE(served.ok());
  // The request was "/", yet the message must name "/index.html", the row that was found and
  // failed.
  EXPECT_NE(served.error().find("/index.html could not be decoded"), std::string::npos) << served.error();
}

// A path and the content type expected for it; no table is needed, as only the path's text counts.
struct TypeCase {
  const char* path;
  const char* type;
};

class ContentTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypes, FollowTheExtension) { EXPECT_EQ(content_type_for(GetParam().path), GetParam().type); }

// The last four cases give the general binary type: an unknown extension, none at all, a dot that
// belongs to a directory ("/dir.d/file"), and an extension in capitals, since case matters here
// too.
INSTANTIATE_TEST_SUITE_P(
    Extensions, ContentTypes,
    ::testing::Values(TypeCase{"/index.html", "text/html"}, TypeCase{"/assets/index-AbC123.js", "text/javascript"},
                      TypeCase{"/assets/index-AbC123.css", "text/css"}, TypeCase{"/favicon.svg", "image/svg+xml"},
                      TypeCase{"/icon.png", "image/png"}, TypeCase{"/data.bin", "application/octet-stream"},
                      TypeCase{"/no-extension", "application/octet-stream"},
                      TypeCase{"/dir.d/file", "application/octet-stream"},
                      TypeCase{"/page.HTML", "application/octet-stream"}));

}  // namespace
}  // namespace korvanta::assets
