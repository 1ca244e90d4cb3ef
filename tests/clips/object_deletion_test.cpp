// Deleting clips deletes the store objects of their images, against the local
// S3-compatible store that checks signatures (R2_* from scripts/with-services.sh).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "clip_commands_fixture.hpp"
#include "korvanta/clips/clip_commands.hpp"
#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/testing/capture_output.hpp"
#include "korvanta/testing/fake_http_server.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::clips::testing {
namespace {

using korvanta::testing::stderr_lines_of;
using Lines = std::vector<std::string>;

// Organizations unique to this process, so parallel suites never share a key.
std::string unique_org(const std::string& name) {
  // The process id separates processes and the counter separates calls within one, giving names
  // such as "org-a-4242-0" and then "org-b-4242-1". Each test therefore works in a folder that no
  // earlier test in the same run has filled.
  static std::atomic<int> counter{0};
  return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Each test stores real objects and clips, runs a clip command and then calls wait_idle() on the
// sweeper before it looks at the store or the table. Without that wait the assertions would race
// with the sweep, which runs apart from the command's reply.
class ObjectDeletion : public ClipCommandsTest {
 protected:
  void SetUp() override {
    ClipCommandsTest::SetUp();
    // A failed ASSERT in SetUp ends it and keeps the test body from running, so a missing variable
    // shows up here by name and not as a puzzling store error later.
    for (const char* name : {"R2_ACCOUNT_ENDPOINT", "R2_ACCESS_KEY_ID", "R2_SECRET_ACCESS_KEY"}) {
      ASSERT_TRUE(env::get_non_blank(name).has_value())
          << name << " is not set: run the tests through scripts/with-services.sh, which starts the S3 test server";
    }
    org_ = unique_org("org-a");
    use_store(live_store());
  }

  // The store the environment names.
  static DeleteObjects live_store() {
    return [](const std::vector<std::string>& keys) { return r2::delete_objects(keys); };
  }
  // The same store's settings at an address where nothing listens.
  static DeleteObjects store_down() {
    // The return type is spelled out because the branches return different types, a bare failure
    // and a Result, and a lambda could not deduce one from both.
    return [](const std::vector<std::string>& keys) -> Result<std::vector<r2::KeyFailure>> {
      auto config = r2::load_r2_config();
      if (!config) return config.failure();
      config->endpoint = "http://127.0.0.1:" + std::to_string(korvanta::testing::closed_port());
      config->host = config->endpoint.substr(std::string("http://").size());
      return r2::delete_objects(r2::OperationContext{.config = *config,
                                                          .now = UtcDateTime::now(),
                                                          .limits = r2::default_transfer_limits(),
                                                          .max_body_bytes = std::nullopt}, keys);
    };
  }

  // The commands again, now with a sweeper on that store.
  void use_store(DeleteObjects store, std::chrono::milliseconds retry_every = OBJECT_SWEEP_RETRY_INTERVAL) {
    // The old sweeper finishes its work before it is replaced, so a sweep on the former store
    // cannot overlap the next steps of a test. The first call, from SetUp, has no sweeper to wait
    // for.
    if (sweeper_) sweeper_->wait_idle();
    sweeper_ = std::make_shared<ObjectSweeper>(pool_, std::move(store), retry_every);
    // Registration takes the sweeper as an argument, so it has to be repeated after each swap for
    // the commands to work with the new one.
    register_clip_commands(*dispatcher_, pool_, sweeper_);
  }

  // Puts an object under the key and stores a clip holding the key as its content.
  std::int64_t add_stored(const std::string& key, const std::string& organization_id,
                          const std::string& content_type = "image") {
    // The upload goes straight to the store of the environment and not through the sweeper's
    // function, so it succeeds even after use_store(store_down()). It is done for text clips too;
    // otherwise a check that their object survives would prove nothing.
    const auto up = r2::upload_object(key, r2::Bytes{0x89, 'P', 'N', 'G'}, "image/png");
    EXPECT_TRUE(up.ok()) << up.error();
    return add_clip(key, organization_id, content_type);
  }
  std::string image_key(const std::string& name) const { return "images/" + org_ + "/" + name + ".png"; }

  // Whether a signed GET finds the object (false on 404 Not Found).
  static bool in_store(const std::string& key) {
    // Any failure other than a 404 also returns false, but it fails the test first, so an
    // unreachable store cannot pass for a deleted object.
    const auto got = r2::download_object(key);
    if (got.ok()) return true;
    EXPECT_TRUE(got.error().starts_with("R2 GET failed: 404 Not Found \u2014 ")) << key << ": " << got.error();
    return false;
  }

  // Keys still waiting for deletion, sorted and joined as "a, b". string_agg over no rows gives
  // NULL, which coalesce turns into an empty string, so "" means nothing is waiting. The query has
  // no organization filter and sees the whole table.
  std::string recorded() {
    return scalar("SELECT coalesce(string_agg(object_key, ', ' ORDER BY object_key), '') FROM stored_object_deletions");
  }

  std::string org_;
  // Shared with the registered commands; tests use it to wait for, stop or directly run a sweep.
  std::shared_ptr<ObjectSweeper> sweeper_;
};

TEST_F(ObjectDeletion, DeletingAClipDeletesTheObjectOfAnImageKeyInItsOrganizationsFolderOnly) {
  const std::string theirs = unique_org("org-b");
  struct Case {
    std::string what;
    std::string content_type;
    std::string key;
    bool object_deleted;
  };
  // Only the first case meets both conditions: the clip is an image, and its key lies directly in
  // its own organization's folder. Each other case breaks one of them or both, and its object must
  // survive.
  const std::vector<Case> cases{
      {"an image clip", "image", image_key("shot"), true},
      {"a text clip holding an image key of its organization", "text", image_key("typed"), false},
      {"a text clip holding another organization's key", "text", "images/" + theirs + "/theirs.png", false},
      {"an image clip edited to another organization's key", "image", "images/" + theirs + "/edited.png", false},
      {"an image clip holding a key below its folder", "image", "images/" + org_ + "/sub/deeper.png", false},
  };
  sign_in("uid-a", org_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = add_stored(c.key, org_, c.content_type);
    commands::Reply reply;
    // The wait is inside the capture so that lines written by the sweep are caught as well as
    // those of the command.
    const Lines errors = stderr_lines_of([&] {
      reply = invoke("delete_entry", "{\"id\":" + std::to_string(id) + "}");
      sweeper_->wait_idle();
    });
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.text, "true");
    EXPECT_EQ(errors, Lines{});
    EXPECT_EQ(in_store(c.key), !c.object_deleted);
    EXPECT_EQ(scalar("SELECT count(*) FROM clipboard_entries WHERE id = " + std::to_string(id)), "0");
    // Holds for the kept objects too: a key that must not be deleted leaves no record behind for a
    // later sweep to act on.
    EXPECT_EQ(recorded(), "");
  }
}

// An image clip's content is the key of its object: a text edit of it is
// refused by name, the row and the object stay, and deleting the clip later
// still deletes its object.
TEST_F(ObjectDeletion, AnImageClipsContentEditIsRefusedAndItsObjectStaysReachable) {
  sign_in("uid-a", org_);
  // The last text is itself a well-formed image key in the same organization, which shows that the
  // refusal depends on the clip's type and not on what the new content looks like.
  const std::vector<std::string> texts{"a text in place of the key", "", image_key("another")};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::string key = image_key("edited-" + std::to_string(i));
    const auto id = add_stored(key, org_);
    const std::string before = row_of(id);
    // The text passes through json::dump so that it arrives as a quoted and escaped JSON string,
    // including the empty one.
    EXPECT_EQ(error("update_entry_content",
                    "{\"id\":" + std::to_string(id) + ",\"newContent\":" + json::dump(json::Value(texts[i])) + "}"),
              "An image clip's content cannot be edited");
    EXPECT_EQ(row_of(id), before);
    EXPECT_TRUE(in_store(key));
    EXPECT_EQ(ok("delete_entry", "{\"id\":" + std::to_string(id) + "}"), "true");
    sweeper_->wait_idle();
    EXPECT_FALSE(in_store(key));
    EXPECT_EQ(recorded(), "");
  }
}

TEST_F(ObjectDeletion, EachPurgeDeletesTheObjectsOfTheImagesItDeleted) {
  // With days at 0 the clips just added already count as old enough, so all three commands should
  // remove the same set.
  const std::vector<std::pair<std::string, std::string>> purges{
      {"purge_unpinned_entries", "{}"},
      {"purge_entries_older_than", R"({"days":0})"},
      {"purge_unpinned_older_than", R"({"days":0})"},
  };
  sign_in("uid-a", org_);
  for (const auto& purge : purges) {
    const std::string& command = purge.first;
    const std::string& args = purge.second;
    SCOPED_TRACE(command);
    std::vector<std::string> keys;
    for (const auto* name : {"one", "two", "three"}) {
      keys.push_back(image_key(command + "-" + name));
      add_stored(keys.back(), org_);
    }
    add_clip(command + " text one", org_);
    add_clip(command + " text two", org_);
    commands::Reply reply;
    const Lines errors = stderr_lines_of([&] {
      reply = invoke(command, args);
      sweeper_->wait_idle();
    });
    // The reply counts deleted rows, not objects: three images and two texts. It also relies on
    // the previous round having left no clips in the organization.
    EXPECT_EQ(reply.text, "5");
    EXPECT_EQ(errors, Lines{});
    for (const auto& key : keys) EXPECT_FALSE(in_store(key)) << key;
    EXPECT_EQ(recorded(), "");
  }
}

TEST_F(ObjectDeletion, APurgeOfMoreImagesThanOneRequestCarriesDeletesThemAll) {
  sign_in("uid-a", org_);
  std::vector<std::string> keys;
  // Five keys more than one request may carry, so the sweep needs at least a second request to
  // finish.
  for (std::size_t i = 0; i < r2::MAX_KEYS_PER_DELETE + 5; ++i) {
    keys.push_back(image_key("many-" + std::to_string(i)));
    add_stored(keys.back(), org_);
  }
  EXPECT_EQ(ok("purge_unpinned_entries"), std::to_string(keys.size()));
  sweeper_->wait_idle();
  // A sample, since each check is a request of its own: both ends and two neighbouring keys
  // between them. Index 1000 exists only while MAX_KEYS_PER_DELETE is at least 996. The empty
  // record below covers the remaining keys.
  for (const std::size_t i : {std::size_t{0}, std::size_t{999}, std::size_t{1000}, keys.size() - 1}) {
    EXPECT_FALSE(in_store(keys[i])) << keys[i];
  }
  EXPECT_EQ(recorded(), "");
}

TEST_F(ObjectDeletion, WithTheStoreDownTheRowsGoTheKeysStayAndTheNextStartDeletesTheObjects) {
  sign_in("uid-a", org_);
  // The swap comes before the clips are added, yet their objects still reach the live store
  // because uploads bypass the sweeper.
  use_store(store_down());
  const std::string single = image_key("single");
  const auto id = add_stored(single, org_);
  const std::vector<std::string> purged{image_key("purged-1"), image_key("purged-2")};
  for (const auto& key : purged) add_stored(key, org_);
  add_clip("a text", org_);

  std::string deleted;
  std::string purge_reply;
  const Lines errors = stderr_lines_of([&] {
    deleted = ok("delete_entry", "{\"id\":" + std::to_string(id) + "}");
    sweeper_->wait_idle();
    purge_reply = ok("purge_unpinned_entries");
    sweeper_->wait_idle();
  });
  EXPECT_EQ(deleted, "true");
  // Two images and one text; the single clip was already gone. The commands succeed although no
  // object could be deleted.
  EXPECT_EQ(purge_reply, "3");
  EXPECT_EQ(scalar("SELECT count(*) FROM clipboard_entries WHERE organization_id = '" + org_ + "'"), "0");
  // The single key is tried again by the purge's sweep: a line each time it is left.
  const std::vector<std::string> expected_keys{single, purged[0], single, purged[1]};
  // One line from the first sweep and three from the second. ASSERT stops here with the captured
  // lines printed if the count differs.
  ASSERT_EQ(errors.size(), 4u) << ::testing::PrintToString(errors);
  Lines sorted_keys;
  for (const auto& line : errors) {
    const std::string prefix = "⚠️ Image of a deleted clip left in R2 (";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    // The key is the text between the prefix and this marker, which also shows that the request
    // failed while being sent and was not answered with an error status.
    const auto close = line.find("): R2 POST request failed: ");
    ASSERT_NE(close, std::string::npos) << line;
    sorted_keys.push_back(line.substr(prefix.size(), close - prefix.size()));
  }
  // Both lists are sorted because the order of lines within a sweep is not part of the
  // expectation. Sorting keeps duplicates, so the single key must still appear twice.
  std::sort(sorted_keys.begin(), sorted_keys.end());
  Lines expected_sorted = expected_keys;
  std::sort(expected_sorted.begin(), expected_sorted.end());
  EXPECT_EQ(sorted_keys, expected_sorted);
  for (const auto& key : {single, purged[0], purged[1]}) EXPECT_TRUE(in_store(key)) << key;
  EXPECT_EQ(recorded(), purged[0] + ", " + purged[1] + ", " + single);

  // The next start, with the store back.
  sweeper_->wait_idle();
  // The new sweeper gets nothing but the database pool, so the keys it deletes can only come from
  // the recorded deletions.
  const Lines later = stderr_lines_of([&] {
    auto next_start = start_object_sweeper(pool_);
    next_start->wait_idle();
  });
  EXPECT_EQ(later, Lines{});
  for (const auto& key : {single, purged[0], purged[1]}) EXPECT_FALSE(in_store(key)) << key;
  EXPECT_EQ(recorded(), "");
}

// A deletion recorded while the store was down is tried again on its own once
// the store is back: no other deletion, no restart (a short retry period here).
TEST_F(ObjectDeletion, ADeletionLeftByAStoreOutageIsRetriedUntilTheObjectIsGone) {
  sign_in("uid-a", org_);
  // The flag is shared with the store function, which lives in the sweeper and so outlasts this
  // test's local variables.
  auto down = std::make_shared<std::atomic<bool>>(true);
  const DeleteObjects outage = store_down();
  const DeleteObjects live = live_store();
  use_store(
      [down, outage, live](const std::vector<std::string>& keys) { return down->load() ? outage(keys) : live(keys); },
      std::chrono::milliseconds(300));
  const std::string key = image_key("outage");
  const auto id = add_stored(key, org_);
  (void)stderr_lines_of([&] {
    // The captured lines are discarded, as their number depends on how many retries fit into the
    // outage.
    EXPECT_EQ(ok("delete_entry", "{\"id\":" + std::to_string(id) + "}"), "true");
    sweeper_->wait_idle();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // retries meet the store still down
    EXPECT_EQ(recorded(), key);
    EXPECT_TRUE(in_store(key));
    down->store(false);
    // Polls the record rather than sleeping for a fixed time. If the deadline passes, the loop
    // just ends and the check after the capture reports the key that is still recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorded() != "" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    sweeper_->wait_idle();
  });
  EXPECT_EQ(recorded(), "");
  EXPECT_FALSE(in_store(key));
}

TEST_F(ObjectDeletion, AnImageStoredAgainBeforeTheSweepKeepsItsObject) {
  sign_in("uid-a", org_);
  use_store(store_down());
  const std::string key = image_key("again");
  const auto id = add_stored(key, org_);
  (void)stderr_lines_of([&] {
    EXPECT_EQ(ok("delete_entry", "{\"id\":" + std::to_string(id) + "}"), "true");
    sweeper_->wait_idle();
  });
  EXPECT_EQ(recorded(), key);
  // Copied again: the same key is in a clip again before the object went.
  add_stored(key, org_);
  // From here a sweep could really delete the object, so its survival is due to the clip that
  // holds the key again and not to the outage.
  use_store(live_store());
  // Runs a sweep directly to get its counts. Both are zero while the record is emptied: the key
  // was neither deleted nor left for later, but dropped because a clip uses it.
  const SweepOutcome outcome = sweeper_->sweep();
  EXPECT_EQ(outcome.deleted, 0u);
  EXPECT_EQ(outcome.left, 0u);
  EXPECT_TRUE(in_store(key));
  EXPECT_EQ(recorded(), "");
}

TEST_F(ObjectDeletion, AStoreThatFailsARequestOnceIsAskedAgainAndNothingIsLeft) {
  sign_in("uid-a", org_);
  std::atomic<int> asked{0};
  use_store([&asked](const std::vector<std::string>& keys) -> Result<std::vector<r2::KeyFailure>> {
    // The counter is read before it is raised, so only the first request fails and the second
    // reaches the real store.
    if (asked++ == 0) return fail("R2 POST failed: 500 Internal Server Error \u2014 try again");
    return r2::delete_objects(keys);
  });
  const std::string key = image_key("hiccup");
  const auto id = add_stored(key, org_);
  const Lines errors = stderr_lines_of([&] {
    EXPECT_EQ(ok("delete_entry", "{\"id\":" + std::to_string(id) + "}"), "true");
    sweeper_->wait_idle();
  });
  // A failure made good by the repeated request is not reported; a line appears only for a key
  // that is left.
  EXPECT_EQ(errors, Lines{});
  // Exactly one failed and one successful request, both made before wait_idle() returned.
  EXPECT_EQ(asked.load(), 2);
  EXPECT_FALSE(in_store(key));
  EXPECT_EQ(recorded(), "");
}

TEST_F(ObjectDeletion, AStoppedSweeperSendsNothingAndTheKeysWaitForTheNextStart) {
  sign_in("uid-a", org_);
  std::atomic<int> asked{0};
  use_store([&asked](const std::vector<std::string>& keys) -> Result<std::vector<r2::KeyFailure>> {
    ++asked;
    return r2::delete_objects(keys);
  });
  // Stopped before the deletion, so the command meets a sweeper that no longer works. It must
  // still delete the row and record the key.
  sweeper_->stop();
  const std::string key = image_key("at-the-end");
  const auto id = add_stored(key, org_);
  EXPECT_EQ(ok("delete_entry", "{\"id\":" + std::to_string(id) + "}"), "true");
  sweeper_->wait_idle();
  // The counter tells a sweeper that sent nothing from one whose request failed; the object and
  // the record would look the same in both cases.
  EXPECT_EQ(asked.load(), 0);
  EXPECT_TRUE(in_store(key));
  EXPECT_EQ(recorded(), key);

  // Stopping affects only that one sweeper. A new one picks the key up from the table and deletes
  // the object.
  auto next_start = start_object_sweeper(pool_);
  next_start->wait_idle();
  EXPECT_FALSE(in_store(key));
  EXPECT_EQ(recorded(), "");
}

}  // namespace
}  // namespace korvanta::clips::testing
