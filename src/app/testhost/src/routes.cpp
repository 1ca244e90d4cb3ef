/*
 * Turns each HTTP request into a command call, the list of emitted events or an embedded page. The
 * handler first refuses requests whose Host or Origin names another host, then picks the route by
 * path and method. Command calls pass through decoding, a nesting check, parsing and the
 * permission check before the dispatcher sees them, and their answer is sent from the reply
 * callback. Requests that cannot be read get a 4xx status, while a command's own failure travels
 * inside a 200 reply envelope.
 */
#include "korvanta/testhost/routes.hpp"

#include <string>

#include "korvanta/commands/args.hpp"
#include "korvanta/commands/permissions.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::testhost {
namespace {

constexpr std::string_view kInvokePrefix = "/invoke/";
constexpr std::string_view kJson = "application/json";

HttpResponse json_response(int status, std::string body) {
  return HttpResponse{status, std::string(kJson), std::move(body), false};
}

HttpResponse error_answer(int status, const std::string& message) {
  return json_response(status, commands::reply_envelope(commands::Reply::error(message)));
}

// The host name of a Host header or an origin's authority, without the port.
std::string_view host_name(std::string_view authority) {
  const auto colon = authority.rfind(':');
  // "localhost:3000" becomes "localhost". A bracketed IPv6 authority such as "[::1]:3000" is
  // returned whole, since its last colon may belong to the address, and so it never equals a
  // loopback name below.
  if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    return authority.substr(0, colon);
  }
  return authority;
}

bool is_loopback_name(std::string_view name) { return name == "127.0.0.1" || name == "localhost"; }

// Only pages of this host may drive it: a page elsewhere that reaches the port
// through a re-bound DNS name or a cross-site request is refused.
bool from_this_host(const HttpRequest& req) {
  // Each header is tested only when present, and both must pass when both are sent.
  if (auto host = req.header("host"); host && !is_loopback_name(host_name(*host))) return false;
  if (auto origin = req.header("origin")) {
    constexpr std::string_view kHttp = "http://";
    if (!origin->starts_with(kHttp)) return false;
    if (!is_loopback_name(host_name(origin->substr(kHttp.size())))) return false;
  }
  return true;
}

void invoke(const commands::Dispatcher& dispatcher, const HttpRequest& req, const Responder& respond) {
  // The caller has already matched the prefix, so substr cannot run past the end; "/invoke/a%5Fb"
  // names the command "a_b".
  auto name = percent_decode(std::string_view(req.path).substr(kInvokePrefix.size()));
  if (!name) return respond(error_answer(400, "invalid command name: " + name.error()));

  // The label comes from the host, as the desktop bridge sets it; the header stands in for the window.
  const std::string label(req.header("x-window-label").value_or("main"));

  // An empty body means a call without arguments and keeps this empty object.
  json::Value args = json::Value::object();
  if (!req.body.empty()) {
    // Checked on the raw text, before the parser builds a value from it.
    if (!commands::json_nesting_within(req.body)) {
      return respond(error_answer(400, commands::arguments_too_deep_text()));
    }
    // With exceptions off, malformed text comes back as a discarded value, which must be tested
    // before use.
    args = json::Value::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return respond(error_answer(400, std::string(commands::MALFORMED_CALL_TEXT)));
  }

  if (auto allowed = commands::check_command_permission(label, *name); !allowed) {
    return respond(json_response(200, commands::reply_envelope(commands::Reply::error(allowed.error()))));
  }
  if (commands::is_framework_command(*name)) {
    // The desktop shell's own commands do not exist here.
    return respond(json_response(200, commands::reply_envelope(commands::Reply::error(commands::command_not_found(*name)))));
  }
  // The callback owns a copy of respond because an asynchronous body may reply after this function
  // has returned. It must not capture req, which is only borrowed.
  dispatcher.dispatch(commands::Call{label, *name, std::move(args), [respond](commands::Reply reply) {
                                       respond(json_response(200, commands::reply_envelope(std::move(reply))));
                                     }});
}

}  // namespace

Handler make_routes(const commands::Dispatcher& dispatcher, const TestHostHandle& handle, AssetLookup assets) {
  // Holds the dispatcher and the handle by reference, so they must outlive the handler; the asset
  // lookup is moved in and owned.
  return [&dispatcher, &handle, assets = std::move(assets)](const HttpRequest& req, Responder respond) {
    if (!from_this_host(req)) {
      return respond(
          HttpResponse{403, "text/plain; charset=utf-8", "only loopback pages may use the test host", false});
    }
    if (req.path.starts_with(kInvokePrefix)) {
      if (req.method != "POST") return respond(HttpResponse{405, "text/plain; charset=utf-8", "use POST", false});
      return invoke(dispatcher, req, respond);
    }
    const bool head = req.method == "HEAD";
    if (req.method != "GET" && !head) {
      return respond(HttpResponse{405, "text/plain; charset=utf-8", "method not allowed", false});
    }
    if (req.path == "/__testhost/events") {
      json::Ordered list = json::Ordered::array();
      for (const auto& e : handle.events()) {
        json::Ordered item = json::Ordered::object();
        item["event"] = e.event;
        // The stored text is parsed so that the payload appears as JSON rather than as a quoted
        // string; text that does not parse is listed as null.
        item["payload"] = json::Ordered::parse(e.payload_json, nullptr, false);
        if (item["payload"].is_discarded()) item["payload"] = nullptr;
        list.push_back(std::move(item));
      }
      auto r = json_response(200, json::dump(list));
      // json_response always sets this to false, so a HEAD request has to be marked here.
      r.head_only = head;
      return respond(std::move(r));
    }
    if (!assets) return respond(HttpResponse{404, "text/plain; charset=utf-8", "no asset table in this build", head});
    // Only asset paths are decoded; the routes above compare the path as it was sent.
    auto path = percent_decode(req.path);
    if (!path) return respond(HttpResponse{400, "text/plain; charset=utf-8", path.error(), head});
    return respond(assets(*path, head));
  };
}

}  // namespace korvanta::testhost
