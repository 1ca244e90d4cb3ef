#pragma once
// The clip commands registered on a dispatcher whose async bodies run on their
// own threads, a fresh database with the program's schema, and helpers to sign
// in and to store clips.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/db/records.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::clips::testing {

// The keys of a JSON object text in the order written.
std::vector<std::string> key_order(const std::string& object_text);

class ClipCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One call through the dispatcher, as the bridge makes it.
  commands::Reply invoke(const std::string& command, const std::string& args_json = "{}");
  // The success text (fails the test on an error reply), or the error text.
  std::string ok(const std::string& command, const std::string& args_json = "{}");
  std::string error(const std::string& command, const std::string& args_json = "{}");

  // A users row for the uid in the organization, and the session set to it.
  std::int64_t sign_in(const std::string& uid, const std::string& organization_id);
  // Stores a clip of the organization; its id.
  std::int64_t add_clip(const std::string& content, const std::string& organization_id,
                        const std::string& content_type = "text");
  // One value of a one-row query, as text (NULL as "NULL").
  std::string scalar(const std::string& sql);
  // The whole row of a clip as the server holds it (JSON text), "NULL" when there is none.
  std::string row_of(std::int64_t clip_id);
  // Runs a statement that answers no value.
  void execute(const std::string& sql);

  korvanta::testing::TestDatabase db_;
  std::shared_ptr<db::DbPool> pool_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
};

}  // namespace korvanta::clips::testing
