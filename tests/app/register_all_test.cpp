// The dispatch table holds the bodies that are built, each with its kind.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>
#include <string>

#include "../commands/fake_app_handle.hpp"
#include "../commands/temp_dir.hpp"
#include "korvanta/app/register_all.hpp"

namespace korvanta::app {
namespace {

// The program's whole command interface: every name the front end may call and
// whether its body runs on the event loop (sync), on a command pool (async) or
// answers later from a writer or timer (deferred).
const std::map<std::string, commands::Kind>& all_commands() {
  using commands::Kind;
  static const std::map<std::string, Kind> table{
      {"login_user", Kind::async},
      {"signup_user", Kind::async},
      {"logout_user", Kind::async},
      {"debug_get_specific_fields", Kind::async},
      {"get_my_entries", Kind::async},
      {"get_all_entries", Kind::async},
      {"get_recent_entries", Kind::async},
      {"get_entry_by_id", Kind::async},
      {"search_entries", Kind::async},
      {"delete_entry", Kind::async},
      {"update_entry_content", Kind::async},
      {"update_entry", Kind::async},
      {"get_organization_tags", Kind::async},
      {"create_tag", Kind::async},
      {"update_tag", Kind::async},
      {"delete_tag", Kind::async},
      {"get_tag_stats", Kind::async},
      {"assign_tag_to_entry", Kind::async},
      {"remove_tag_from_entry", Kind::async},
      {"purge_entries_older_than", Kind::async},
      {"purge_unpinned_entries", Kind::async},
      {"purge_unpinned_older_than", Kind::async},
      {"get_purge_cadence_options", Kind::async},
      {"get_current_purge_settings", Kind::async},
      {"update_purge_cadence", Kind::async},
      {"update_retain_tags", Kind::async},
      {"update_auto_purge_settings", Kind::async},
      {"get_image_url", Kind::async},
      {"copy_image", Kind::async},
      {"r2_health_check", Kind::async},
      {"test_db_connection", Kind::async},
      {"open_in_notepad_and_wait", Kind::deferred},
      {"hide_window", Kind::sync},
      {"resize_window", Kind::sync},
      {"open_tags_window", Kind::sync},
      {"get_autostart", Kind::sync},
      {"set_autostart", Kind::sync},
      {"get_secret_filter", Kind::sync},
      {"update_secret_filter", Kind::deferred},
      {"get_selection_popup_enabled", Kind::sync},
      {"set_selection_popup_enabled", Kind::deferred},
      {"copy_selection_text", Kind::sync},
      {"dismiss_selection_popup", Kind::sync},
      {"send_test_event", Kind::sync},
  };
  return table;
}

// The clip, tag and purge commands that need the database, with valid arguments.
const std::vector<std::pair<std::string, std::string>>& clip_command_calls() {
  static const std::vector<std::pair<std::string, std::string>> calls{
      {"get_my_entries", "{}"},
      {"get_all_entries", "{}"},
      {"get_recent_entries", "{}"},
      {"get_entry_by_id", R"({"id":1})"},
      {"search_entries", R"({"query":"x"})"},
      {"delete_entry", R"({"id":1})"},
      {"update_entry_content", R"({"id":1,"newContent":"x"})"},
      {"update_entry", R"({"id":1,"updates":{}})"},
      {"get_organization_tags", "{}"},
      {"create_tag", R"({"name":"x"})"},
      {"update_tag", R"({"tagId":1,"updates":{}})"},
      {"delete_tag", R"({"tagId":1})"},
      {"get_tag_stats", "{}"},
      {"assign_tag_to_entry", R"({"clipboardEntryId":1,"tagName":"x"})"},
      {"remove_tag_from_entry", R"({"clipboardEntryId":1,"tagName":"x"})"},
      {"purge_entries_older_than", R"({"days":1})"},
      {"purge_unpinned_entries", "{}"},
      {"purge_unpinned_older_than", R"({"days":1})"},
      {"get_current_purge_settings", "{}"},
      {"update_purge_cadence", R"({"purgeCadence":"Never"})"},
      {"update_retain_tags", R"({"retainTags":true})"},
      {"update_auto_purge_settings", R"({"autoPurgeUnpinned":true,"purgeCadence":"Never"})"},
  };
  return calls;
}

TEST(RegisterAllTest, ClipBodiesWithoutAPoolSaySoInsteadOfCrashing) {
  testing::FakeAppHandle handle;
  testing::TempDir dir;
  const settings::LocalSettingsFile settings{dir.path()};
  commands::Dispatcher dispatcher([](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  register_all_commands(dispatcher, AppDeps{handle, nullptr, settings});
  for (const auto& [name, args] : clip_command_calls()) {
    auto promise = std::make_shared<std::promise<commands::Reply>>();
    auto reply = promise->get_future();
    dispatcher.dispatch(commands::Call{"main", name, json::Value::parse(args),
                                       [promise](commands::Reply r) { promise->set_value(std::move(r)); }});
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    const auto r = reply.get();
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, "Database pool not available") << name;
  }
}

TEST(RegisterAllTest, TableHoldsTheBuiltBodiesWithTheirKinds) {
  testing::FakeAppHandle handle;
  testing::TempDir dir;
  const settings::LocalSettingsFile settings{dir.path()};
  commands::Dispatcher dispatcher([](std::function<void()>) {});
  register_all_commands(dispatcher, AppDeps{handle, nullptr, settings});

  const std::map<std::string, commands::Kind> built{
      {"get_secret_filter", commands::Kind::sync},
      {"update_secret_filter", commands::Kind::deferred},
      {"get_selection_popup_enabled", commands::Kind::sync},
      {"set_selection_popup_enabled", commands::Kind::deferred},
      {"send_test_event", commands::Kind::sync},
      {"hide_window", commands::Kind::sync},
      {"resize_window", commands::Kind::sync},
      {"open_tags_window", commands::Kind::sync},
      {"login_user", commands::Kind::async},
      {"signup_user", commands::Kind::async},
      {"logout_user", commands::Kind::async},
      {"debug_get_specific_fields", commands::Kind::async},
  };
  for (const auto& [name, args] : clip_command_calls()) {
    EXPECT_EQ(dispatcher.kind_of(name), commands::Kind::async) << name;
  }
  EXPECT_EQ(dispatcher.kind_of("get_purge_cadence_options"), commands::Kind::async);
  for (const auto& [name, kind] : built) {
    EXPECT_EQ(dispatcher.kind_of(name), kind) << name;
  }
  // Whatever else is built by now is one of the program's commands, with its kind.
  ASSERT_EQ(all_commands().size(), 44u);
  for (const auto& name : dispatcher.names()) {
    const auto it = all_commands().find(name);
    ASSERT_NE(it, all_commands().end()) << name << " is not a command of the program";
    EXPECT_EQ(dispatcher.kind_of(name), it->second) << name;
  }
}

}  // namespace
}  // namespace korvanta::app
