#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/users_repository.hpp"

namespace korvanta::db {
namespace {

class DecodeErrors : public SchemaDb {
 protected:
  // Decodes the first row of a statement as a clip, for error cases.
  std::string clip_error_of(const std::string& select) {
    auto rows = pool_->fetch(Query(select));
    EXPECT_TRUE(rows.ok()) << rows.error().text();
    if (!rows || rows->empty()) return "no rows";
    auto e = clipboard_entry_from_row((*rows)[0]);
    return e.ok() ? "decoded" : e.error().text();
  }
};

constexpr const char* kAllClipColumns =
    "1::bigint AS id, 'c'::text AS content, 'text'::varchar AS content_type, 'h'::varchar AS content_hash,"
    " 'a'::varchar AS source_app, 'w'::varchar AS source_window, now() AS timestamp, now() AS created_at,"
    " NULL::text AS tags, false AS is_pinned, NULL::varchar AS organization_id";

TEST_F(DecodeErrors, ColumnErrorsNameTheFirstFailingColumn) {
  struct Case {
    std::string select;
    std::string text;
  };
  const Case cases[] = {
      {std::string("SELECT ") + kAllClipColumns, "decoded"},
      {"SELECT 1::bigint AS id", "no column found for name: content"},
      {std::string("SELECT ") + kAllClipColumns + ", 'extra' AS not_a_field", "decoded"},
      {"SELECT 1::int4 AS id, 'c'::text AS content",
       "error occurred while decoding column \"id\": mismatched types; field type `INT8` is not compatible with "
       "SQL type `INT4`"},
      {"SELECT 1::bigint AS id, NULL::text AS content",
       "error occurred while decoding column \"content\": unexpected null; try decoding as an `Option`"},
      {"SELECT 1::bigint AS id, 'c'::text AS content, 'text'::varchar AS content_type, 'h' AS content_hash,"
       " 'a'::name AS source_app, 'w'::char(1) AS source_window, now()::timestamp AS timestamp",
       "error occurred while decoding column \"timestamp\": mismatched types; field type `TIMESTAMPTZ` is not "
       "compatible with SQL type `TIMESTAMP`"},
      {"SELECT 1::bigint AS \"ID\"", "no column found for name: id"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_error_of(c.select), c.text) << c.select;
}

TEST_F(DecodeErrors, ServerErrorCarriesPrimaryMessageAndSqlstate) {
  auto r = pool_->fetch(Query("SELEC 1"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "error returned from database: syntax error at or near \"SELEC\"");
  EXPECT_EQ(r.error().sqlstate, "42601");
  EXPECT_FALSE(is_unique_violation(r.error()));
}

TEST_F(DecodeErrors, LabelOutsideTheEnumFailsTheUserDecode) {
  db_.exec("ALTER TYPE purge_cadence ADD VALUE 'every_\"year'");
  db_.exec("INSERT INTO users (firebase_uid, email, purge_cadence) VALUES ('u1', 'a@b.c', 'every_\"year')");
  auto u = find_user_by_firebase_uid(*pool_, "u1");
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().text(),
            "error occurred while decoding column \"purge_cadence\": invalid value \"every_\\\"year\" for enum "
            "PurgeCadence");
}

TEST_F(DecodeErrors, CadenceColumnOfAnotherTypeIsRefused) {
  const std::string mismatch =
      "error occurred while decoding column \"purge_cadence\": mismatched types; field type `purge_cadence` "
      "is not compatible with SQL type `TEXT`";
  struct Case {
    std::string select;
    std::string text;
  };
  const Case cases[] = {
      {"SELECT 'never'::text AS purge_cadence", mismatch},
      {"SELECT NULL::text AS purge_cadence", mismatch},  // the type is checked before the value
      {"SELECT NULL::purge_cadence AS purge_cadence",
       "error occurred while decoding column \"purge_cadence\": unexpected null; try decoding as an `Option`"},
  };
  for (const auto& c : cases) {
    auto rows = pool_->fetch(Query(c.select));
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    auto cadence = try_get_purge_cadence((*rows)[0], "purge_cadence");
    ASSERT_FALSE(cadence.ok()) << c.select;
    EXPECT_EQ(cadence.error().text(), c.text) << c.select;
  }
}

TEST_F(DecodeErrors, TextWithNulByteIsRefusedAndNothingIsStored) {
  auto saved = save_clipboard_entry(*pool_, new_clip(std::string("before\0after", 12), "org"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(),
            "error occurred while encoding a value: parameter $1: text contains a NUL byte, which PostgreSQL "
            "cannot store");
  auto count = pool_->fetch(Query("SELECT COUNT(*) AS n FROM clipboard_entries"));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0].int64("n"), 0);
}

TEST_F(DecodeErrors, InvalidUtf8IsTheServersError) {
  auto saved = save_clipboard_entry(*pool_, new_clip("bad \xff byte", "org"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind, DbError::Kind::Database) << saved.error().text();
}

}  // namespace
}  // namespace korvanta::db
