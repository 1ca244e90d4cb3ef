// The tray icon's menu calls back with the chosen item.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

TEST(Tray, MenuItemsCallBackWithTheirIds) {
  // Shared because the tray's handler keeps a copy and this case never removes the tray, so the
  // handler can outlive the case.
  auto chosen = std::make_shared<std::vector<std::string>>();
  on_main([chosen] {
    TrayOptions options;
    options.tooltip = "Korvanta — running";
    options.items = {{"open", "Open Korvanta"},
                     {"settings", "Settings"},
                     {"oom", "Out of memory"},
                     {"odd", "Throws a non-exception"},
                     {"quit", "Quit"}};
    options.secondary_activate_item = "open";
    options.on_menu_item = [chosen](const std::string& id) {
      // Whatever a handler throws stays inside the menu's C callback.
      if (id == "oom") throw std::bad_alloc();
      // An int is not a std::exception, so only a catch-all handler stops it.
      if (id == "odd") throw 42;
      chosen->push_back(id);
    };
    auto made = shell().create_tray(options);
    ASSERT_TRUE(made.ok()) << made.error();

    EXPECT_TRUE(shell().activate_tray_item("settings").ok());
    // Activation is expected to answer ok even though this handler throws: the result tells that
    // the item was found, not that its handler succeeded.
    EXPECT_TRUE(shell().activate_tray_item("oom").ok());
    EXPECT_TRUE(shell().activate_tray_item("odd").ok());
    EXPECT_TRUE(shell().activate_tray_item("quit").ok());
    auto unknown = shell().activate_tray_item("nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "No tray menu item nope");
    EXPECT_FALSE(shell().create_tray(options).ok()) << "one tray per run";
  });
  // oom and odd throw before push_back and nope matches no item, so the four known activations
  // leave two ids, in activation order.
  EXPECT_EQ(*chosen, (std::vector<std::string>{"settings", "quit"}));
}

}  // namespace
}  // namespace korvanta::shell::testing
