// No page starts an update: only the two update tasks do.
#include <gtest/gtest.h>

#include "korvanta/commands/permissions.hpp"

namespace korvanta::commands {
namespace {

TEST(UpdaterFromPages, EveryUpdaterCommandIsRefusedInEveryWindow) {
  for (const char* window : {"main", "tags_window", "selection_popup"}) {
    for (const char* name : {"check", "download", "install", "download_and_install"}) {
      const std::string command = std::string("plugin:updater|") + name;
      auto verdict = check_command_permission(window, command);
      ASSERT_FALSE(verdict) << window << " " << command;
      EXPECT_EQ(verdict.error(), "Command " + command + " not allowed by ACL");
    }
  }
}

}  // namespace
}  // namespace korvanta::commands
