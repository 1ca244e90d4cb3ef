#pragma once
// A fresh database with the program's schema, one per test.
#include <gtest/gtest.h>

#include "korvanta/db/database.hpp"
#include "korvanta/db/records.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::db {

class SchemaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    (void)korvanta::testing::stdout_lines_of([&] {
      auto p = init_database_at(db_.url());
      ASSERT_TRUE(p.ok()) << p.error().text();
      pool_ = *p;
    });
    ASSERT_NE(pool_, nullptr);
  }

  korvanta::testing::TestDatabase db_;
  std::shared_ptr<DbPool> pool_;
};

inline NewClipboardEntry new_clip(std::string content, std::optional<std::string> org, std::string hash = {}) {
  NewClipboardEntry e;
  e.content_hash = hash.empty() ? "hash-" + content : std::move(hash);
  e.content = std::move(content);
  e.content_type = "text";
  e.source_app = "Editor";
  e.source_window = "notes.txt - Editor";
  e.timestamp = UtcDateTime::from_civil(2024, 5, 1, 12, 0, 0, 123'456'000);
  e.organization_id = std::move(org);
  return e;
}

}  // namespace korvanta::db
