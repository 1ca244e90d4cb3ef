#pragma once
// What the test host answers: POST /invoke/<command> through the permission
// check and the dispatcher, GET /__testhost/events, everything else from the
// embedded assets.
#include <functional>
#include <string_view>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/testhost/http_server.hpp"
#include "korvanta/testhost/test_host_handle.hpp"

namespace korvanta::testhost {

// Answers an asset request path; null when the build has no asset table.
using AssetLookup = std::function<HttpResponse(std::string_view path, bool head_only)>;

// The dispatcher and handle must outlive the server.
Handler make_routes(const commands::Dispatcher& dispatcher, const TestHostHandle& handle, AssetLookup assets);

}  // namespace korvanta::testhost
