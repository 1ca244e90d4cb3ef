/*
 * Runs the tag queries against a live tags table: each test puts rows in with plain SQL through
 * db_, then asks the repository functions through pool_. Every lookup takes an organization as
 * well as a name or id, so most tests plant or ask for a second organization to show that its rows
 * stay apart. A missing tag or an empty list is an ok result; an error is kept for a row that
 * cannot be decoded.
 */
#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "korvanta/db/tags_repository.hpp"

namespace korvanta::db {
namespace {

class TagRepository : public SchemaDb {
 protected:
  // The id is left out of the insert, so the database assigns it; a test that needs it has to read
  // it back.
  void add_tag(const std::string& org, const std::string& name, const std::string& color = "#112233") {
    db_.exec("INSERT INTO tags (organization_id, name, color, created_at, updated_at) VALUES ('" + org + "', '" + name +
             "', '" + color + "', now(), now())");
  }
};

TEST_F(TagRepository, NameExistsIgnoresCaseButNotBlanksOrOtherOrganizations) {
  add_tag("org-a", "Work");
  struct Case {
    const char* org;
    const char* name;
    bool exists;
  };
  // Only letter case is folded: "Work " keeps its trailing blank and is another name, and "Wor"
  // shows that a prefix does not match.
  const Case cases[] = {{"org-a", "work", true},   {"org-a", "WORK", true},  {"org-a", "Work", true},
                        {"org-a", "Work ", false}, {"org-b", "Work", false}, {"org-a", "Wor", false}};
  for (const auto& c : cases) {
    auto r = tag_name_exists(*pool_, c.org, c.name);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.exists) << c.org << " / " << c.name;
  }
}

TEST_F(TagRepository, ListIsOrderedByNameAndOwnOrganizationOnly) {
  // Inserted out of name order, so a list in insertion order (zeta, alpha, mid) would fail, and a
  // leaked "beta" would show up between alpha and mid.
  add_tag("org-a", "zeta");
  add_tag("org-a", "alpha");
  add_tag("org-b", "beta");
  add_tag("org-a", "mid");
  auto tags = get_tags_by_organization(*pool_, "org-a");
  ASSERT_TRUE(tags.ok()) << tags.error().text();
  std::vector<std::string> names;
  for (const auto& t : *tags) {
    names.push_back(t.name);
    EXPECT_EQ(t.organization_id, "org-a");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));

  auto none = get_tags_by_organization(*pool_, "org-without-tags");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(TagRepository, ByIdIsAbsentForAnotherOrganization) {
  add_tag("org-a", "mine", "#abcdef");
  auto tags = get_tags_by_organization(*pool_, "org-a");
  // The size check guards the [0] below.
  ASSERT_TRUE(tags.ok() && tags->size() == 1);
  const auto id = (*tags)[0].id;
  auto own = get_tag_by_id(*pool_, id, "org-a");
  ASSERT_TRUE(own.ok() && own->has_value());
  EXPECT_EQ((*own)->color, "#abcdef");
  // The id does exist, so only the organization can make this empty, and that is an ok result
  // holding nullopt.
  auto other = get_tag_by_id(*pool_, id, "org-b");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, std::nullopt);
}

TEST_F(TagRepository, NullColorFailsTheReadWithTheColumnError) {
  // Lets the next insert store a NULL, which the reader still treats as impossible for this
  // column.
  db_.exec("ALTER TABLE tags ALTER COLUMN color DROP NOT NULL");
  db_.exec(
      "INSERT INTO tags (organization_id, name, color, created_at, updated_at) VALUES ('o', 'n', NULL, now(), now())");
  // A good row beside the bad one: the list must fail as a whole, not return "fine" alone.
  add_tag("o", "fine");
  const std::string expected =
      "error occurred while decoding column \"color\": unexpected null; try decoding as an `Option`";
  auto list = get_tags_by_organization(*pool_, "o");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(), expected);
  // The list cannot supply the id here because it fails, so the id is selected alone, without
  // touching color.
  auto rows = pool_->fetch(Query("SELECT id FROM tags WHERE name = 'n'"));
  ASSERT_TRUE(rows.ok());
  auto one = get_tag_by_id(*pool_, *(*rows)[0].int64("id"), "o");
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().text(), expected);
}

}  // namespace
}  // namespace korvanta::db
