// Which window may call what.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "korvanta/commands/permissions.hpp"

namespace korvanta::commands {
namespace {

// Folds success and refusal into one string, so that a table row needs a single expected value and
// the exact refusal text is compared too.
std::string verdict(const char* label, const char* command) {
  auto r = check_command_permission(label, command);
  return r ? "ok" : r.error();
}

struct PermissionCase {
  const char* label;
  const char* command;
  const char* expected;  // "ok" or the refusal
};

class PermissionTable : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionTable, Verdict) {
  const auto& c = GetParam();
  EXPECT_EQ(verdict(c.label, c.command), c.expected) << c.label << " " << c.command;
}

// Labels are matched exactly: "Main" and "main " with a trailing space get nothing. Rights are
// given per command, not per plugin, so opener allows open_url but not open_path. Names without
// the "plugin:" prefix pass from any label here, even "nope" from "anything"; whether such a
// command exists is not decided by this check.
INSTANTIATE_TEST_SUITE_P(
    Windows, PermissionTable,
    ::testing::Values(
        PermissionCase{"main", "plugin:event|listen", "ok"},
        PermissionCase{"tags_window", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        PermissionCase{"selection_popup", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        PermissionCase{"main", "plugin:window|start_dragging", "ok"},
        PermissionCase{"tags_window", "plugin:window|start_dragging",
                       "Command plugin:window|start_dragging not allowed by ACL"},
        PermissionCase{"main", "plugin:window|internal_toggle_maximize", "ok"},
        PermissionCase{"main", "plugin:window|hide", "Command plugin:window|hide not allowed by ACL"},
        PermissionCase{"main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
        PermissionCase{"main", "plugin:window|set_size", "Command plugin:window|set_size not allowed by ACL"},
        PermissionCase{"main", "plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"},
        PermissionCase{"main", "plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        PermissionCase{"main", "plugin:opener|open_url", "ok"},
        PermissionCase{"main", "plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
        PermissionCase{"Main", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        PermissionCase{"main ", "plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
        PermissionCase{"selection_popup", "copy_selection_text", "ok"},
        PermissionCase{"tags_window", "get_secret_filter", "ok"}, PermissionCase{"anything", "nope", "ok"}));

TEST(PermissionsTest, GrantedListHasTheNinetyFiveFrameworkCommands) {
  const auto& granted = granted_framework_commands();
  EXPECT_EQ(granted.size(), 95u);
  // A set drops duplicates, so equal sizes mean that no name is listed twice.
  const std::set<std::string> unique(granted.begin(), granted.end());
  EXPECT_EQ(unique.size(), granted.size());
  std::map<std::string, int> per_plugin;
  for (const auto& name : granted) {
    // These two checks must stop the test on failure, since the slicing below relies on both the
    // prefix and the bar.
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    const auto bar = name.find('|');
    ASSERT_NE(bar, std::string::npos) << name;
    // The prefix "plugin:" is 7 characters long. In "plugin:event|listen" the bar is at 12, so 12
    // - 7 = 5 characters from position 7 give "event".
    ++per_plugin[name.substr(7, bar - 7)];
    EXPECT_TRUE(check_command_permission("main", name).ok()) << name;
    // The same names are tried from a second window, which shows that the grant belongs to "main"
    // and not to the command alone.
    EXPECT_FALSE(check_command_permission("tags_window", name).ok()) << name;
  }
  // The counts add up to the 95 checked above, so a command added to or dropped from the list
  // needs a change in both places.
  const std::map<std::string, int> expected{{"app", 8},     {"event", 4},  {"image", 5},     {"menu", 22},
                                            {"opener", 2},  {"path", 8},   {"resources", 1}, {"tray", 12},
                                            {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_plugin, expected);
}

// The scheme decides: web, mail and telephone links pass, while local files, scripts and ftp are
// refused with the address repeated in the message.
TEST(PermissionsTest, OpenerScope) {
  for (const char* ok : {"https://example.org/x", "http://localhost", "mailto:a@b.c", "tel:+123"}) {
    EXPECT_TRUE(check_opener_url(ok).ok()) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", ""}) {
    auto r = check_opener_url(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + bad);
  }
}

}  // namespace
}  // namespace korvanta::commands
