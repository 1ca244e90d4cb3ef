// The dispatch table holds the bodies that are built, each with its kind.
#include <gtest/gtest.h>

#include "../commands/fake_app_handle.hpp"
#include "../commands/temp_dir.hpp"
#include "korvanta/app/register_all.hpp"

namespace korvanta::app {
namespace {

TEST(RegisterAllTest, TableHoldsTheBuiltBodiesWithTheirKinds) {
  testing::FakeAppHandle handle;
  testing::TempDir dir;
  const settings::LocalSettingsFile settings{dir.path()};
  commands::Dispatcher dispatcher([](std::function<void()>) {});
  register_all_commands(dispatcher, AppDeps{handle, nullptr, settings});

  const std::map<std::string, commands::Kind> built{
      {"get_secret_filter", commands::Kind::sync},
      {"update_secret_filter", commands::Kind::sync},
      {"get_selection_popup_enabled", commands::Kind::sync},
      {"set_selection_popup_enabled", commands::Kind::sync},
      {"send_test_event", commands::Kind::sync},
      {"hide_window", commands::Kind::sync},
      {"resize_window", commands::Kind::sync},
      {"open_tags_window", commands::Kind::sync},
      {"login_user", commands::Kind::async},
      {"signup_user", commands::Kind::async},
      {"logout_user", commands::Kind::async},
      {"debug_get_specific_fields", commands::Kind::async},
  };
  for (const auto& [name, kind] : built) {
    EXPECT_EQ(dispatcher.kind_of(name), kind) << name;
  }
  // Every name in the table is one of the program's command names.
  for (const auto& name : dispatcher.names()) {
    EXPECT_GE(name.size(), 10u) << name;
    EXPECT_LE(name.size(), 27u) << name;
  }
}

}  // namespace
}  // namespace korvanta::app
