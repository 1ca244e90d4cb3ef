#pragma once
// The script injected at document start into our own pages: it defines
// `__SHELL__` (the bridge) and `__SHELL_INTERNALS__` (window metadata).
#include <string>
#include <string_view>

namespace korvanta::shell {

// Name of the script message handler the bridge posts to.
inline constexpr const char* BRIDGE_HANDLER = "korvanta";

// The script for a window; the label comes from the native side only.
std::string bridge_script(std::string_view window_label);
// The same, also handing the page the local identity stand-in's address (stand-in builds).
std::string bridge_script(std::string_view window_label, std::string_view identity_emulator_url);

// Stand-in builds: the stand-in's address from KORVANTA_IDENTITY_EMULATOR_URL (its
// port is chosen when the services start); release builds: always empty.
std::string identity_emulator_url();

// The function body that hands an event to a page: arguments `event` (name)
// and `payload` (JSON text), passed as data.
inline constexpr const char* DELIVER_EVENT_BODY =
    "const i = window.__SHELL_INTERNALS__; if (i) i.deliver(event, payload);";

}  // namespace korvanta::shell
