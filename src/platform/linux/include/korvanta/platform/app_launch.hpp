#pragma once
// Starting another desktop program (the text editor, the browser) as the user
// would: with the user's environment, without what this program set for its own
// libraries, and with the umask the program started with (the program itself
// keeps its new files private; what the user saves from those programs is not
// ours to restrict).
#include <gio/gio.h>

#include <string>
#include <vector>

#include "korvanta/util/result.hpp"

namespace korvanta::platform {

// Launches the application on the URIs; the error is GLib's message.
Result<void> launch_app(GAppInfo* app, const std::vector<std::string>& uris);

// The default handler of the URI's scheme, launched on it.
Result<void> launch_default_for_uri(const std::string& uri);

}  // namespace korvanta::platform
