#pragma once
// Which window may call which command. The program's own commands are open to
// every window. Framework and plugin commands ("plugin:NAME|COMMAND") are granted
// to the window "main" only, and only the fixed granted list; everything else
// that begins with "plugin:" is refused with "Command {name} not allowed by ACL".
// The page bridge and the test host both call check_command_permission before
// anything else.
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::commands {

bool is_framework_command(std::string_view command);  // begins with "plugin:"

// Ok, or the refusal text "Command {command} not allowed by ACL".
Result<void> check_command_permission(std::string_view window_label, std::string_view command);

// The framework commands granted to "main" (95 full names, sorted).
const std::vector<std::string>& granted_framework_commands();

// The opener's address scope: "mailto:*", "tel:*", "http://*", "https://*".
// Refusal text: "Not allowed to open url {url}".
Result<void> check_opener_url(std::string_view url);

}  // namespace korvanta::commands
