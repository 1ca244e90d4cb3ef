#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.hpp"
#include "korvanta/db/clip_repository.hpp"

namespace korvanta::db {
namespace {

using namespace std::chrono_literals;

class ClipRepository : public SchemaDb {};

TEST_F(ClipRepository, UpsertKeepsIdPinTagsAndTypeAndRefreshesTheRest) {
  auto first = save_clipboard_entry(*pool_, new_clip("hello", "org-a"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_FALSE(first->is_pinned);
  EXPECT_EQ(first->tags, std::nullopt);
  ASSERT_TRUE(update_clipboard_entry(*pool_, first->id, true, std::string(R"(["work"])"), "org-a").ok());

  std::this_thread::sleep_for(20ms);
  auto again = new_clip("hello", "org-a");
  again.content_type = "url";
  again.source_app = "Browser";
  again.source_window = "Page - Browser";
  again.timestamp = UtcDateTime::from_civil(2025, 1, 2, 3, 4, 5);
  again.tags = std::string(R"(["ignored"])");
  auto second = save_clipboard_entry(*pool_, again);
  ASSERT_TRUE(second.ok()) << second.error().text();

  EXPECT_EQ(second->id, first->id);
  EXPECT_TRUE(second->is_pinned);
  EXPECT_EQ(second->tags, R"(["work"])");
  EXPECT_EQ(second->content_type, "text");
  EXPECT_EQ(second->source_app, "Browser");
  EXPECT_EQ(second->source_window, "Page - Browser");
  EXPECT_EQ(second->timestamp, again.timestamp);
  EXPECT_GT(second->created_at, first->created_at);
}

TEST_F(ClipRepository, HashIsUniquePerOrganizationAndNullOrganizationNeverConflicts) {
  const auto a = save_clipboard_entry(*pool_, new_clip("same", "org-a"));
  const auto b = save_clipboard_entry(*pool_, new_clip("same", "org-b"));
  const auto n1 = save_clipboard_entry(*pool_, new_clip("same", std::nullopt));
  const auto n2 = save_clipboard_entry(*pool_, new_clip("same", std::nullopt));
  ASSERT_TRUE(a.ok() && b.ok() && n1.ok() && n2.ok());
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(n1->id, n2->id);
  EXPECT_EQ(n1->organization_id, std::nullopt);
  auto count = pool_->fetch(Query("SELECT COUNT(*) AS n FROM clipboard_entries"));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0].int64("n"), 4);
}

TEST_F(ClipRepository, AnotherOrganizationsRowIsAbsent) {
  const auto clip = save_clipboard_entry(*pool_, new_clip("secret plan", "org-a"));
  ASSERT_TRUE(clip.ok());

  auto got = get_clipboard_entry_by_id(*pool_, clip->id, "org-b");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::nullopt);

  auto updated = update_clipboard_entry(*pool_, clip->id, true, std::nullopt, "org-b");
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().text(), "no rows returned by a query that expected to return at least one row");

  auto deleted = delete_clipboard_entry(*pool_, clip->id, "org-b");
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(*deleted);

  auto own = get_clipboard_entry_by_id(*pool_, clip->id, "org-a");
  ASSERT_TRUE(own.ok() && own->has_value());
  EXPECT_FALSE((*own)->is_pinned);
  EXPECT_EQ((*own)->content, "secret plan");
}

TEST_F(ClipRepository, UpdateKeepsAbsentFieldsAndFailsWithoutAMatch) {
  const auto clip = save_clipboard_entry(*pool_, new_clip("x", "org"));
  ASSERT_TRUE(clip.ok());

  auto unchanged = update_clipboard_entry(*pool_, clip->id, std::nullopt, std::nullopt, "org");
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(unchanged->is_pinned, clip->is_pinned);
  EXPECT_EQ(unchanged->tags, clip->tags);
  EXPECT_EQ(unchanged->created_at, clip->created_at);
  EXPECT_EQ(unchanged->timestamp, clip->timestamp);

  auto empty_tags = update_clipboard_entry(*pool_, clip->id, std::nullopt, std::string(), "org");
  ASSERT_TRUE(empty_tags.ok());
  EXPECT_EQ(empty_tags->tags, "");

  auto missing = update_clipboard_entry(*pool_, clip->id + 1000, std::nullopt, std::nullopt, "org");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no rows returned by a query that expected to return at least one row");
}

TEST_F(ClipRepository, DeleteAnswersTrueThenFalse) {
  const auto clip = save_clipboard_entry(*pool_, new_clip("bye", "org"));
  ASSERT_TRUE(clip.ok());
  EXPECT_TRUE(*delete_clipboard_entry(*pool_, clip->id, "org"));
  EXPECT_FALSE(*delete_clipboard_entry(*pool_, clip->id, "org"));
  EXPECT_FALSE(*delete_clipboard_entry(*pool_, 987654321, "org"));
}

TEST_F(ClipRepository, ConcurrentSavesOfOneHashLeaveOneRow) {
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (save_clipboard_entry(*pool_, new_clip("race", "org")).ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  auto count = pool_->fetch(Query("SELECT COUNT(*) AS n FROM clipboard_entries"));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*(*count)[0].int64("n"), 1);
}

TEST_F(ClipRepository, StoringTellsAnInsertedRowFromARefreshedOne) {
  const auto first = store_clipboard_entry(*pool_, new_clip("once", "org"));
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_TRUE(first->inserted);
  const auto again = store_clipboard_entry(*pool_, new_clip("once", "org"));
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(again->inserted);
  EXPECT_EQ(again->id, first->id);
}

// A superseded image goes only while it is an image neither pinned nor tagged,
// and unchanged since it was stored (no copy refreshed it, here or on another
// machine); its key is then recorded for deletion from the store.
TEST_F(ClipRepository, ASupersededImageGoesOnlyWhileNobodyKeptIt) {
  struct Case {
    const char* name;
    const char* type;
    std::optional<bool> pinned;
    std::optional<std::string> tags;
    bool copied_again;  // stored again (refreshed) after the row the caller holds
    bool deleted;
  };
  const Case cases[] = {
      {"plain image", "image", std::nullopt, std::nullopt, false, true},
      {"empty tag list", "image", std::nullopt, std::string("[]"), false, true},
      {"pinned", "image", true, std::nullopt, false, false},
      {"tagged", "image", std::nullopt, std::string(R"(["work"])"), false, false},
      {"a text", "text", std::nullopt, std::nullopt, false, false},
      {"copied again since", "image", std::nullopt, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = new_clip(std::string("images/org/") + c.name + ".png", "org");
    e.content_type = c.type;
    const auto clip = store_clipboard_entry(*pool_, e);
    ASSERT_TRUE(clip.ok()) << clip.error().text();
    if (c.pinned || c.tags) {
      ASSERT_TRUE(update_clipboard_entry(*pool_, clip->id, c.pinned, c.tags, "org").ok());
    }
    if (c.copied_again) {
      const auto again = store_clipboard_entry(*pool_, e);
      ASSERT_TRUE(again.ok()) << again.error().text();
      EXPECT_EQ(again->id, clip->id);
      EXPECT_NE(again->created_at, clip->created_at);
    }
    const auto gone = delete_superseded_image(*pool_, clip->id, "org", clip->created_at);
    ASSERT_TRUE(gone.ok()) << gone.error().text();
    EXPECT_EQ(*gone, c.deleted);
    Query recorded("SELECT count(*) AS n FROM stored_object_deletions WHERE object_key = $1");
    recorded.bind(e.content);
    auto n = pool_->fetch(recorded);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*(*n)[0].int64("n"), c.deleted ? 1 : 0);
  }
}

}  // namespace
}  // namespace korvanta::db
