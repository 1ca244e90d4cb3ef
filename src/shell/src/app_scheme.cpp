// The app scheme serving the embedded front end, the shared persistent web
// context, and the navigation guard that keeps every web view on our pages.
#include <cstdio>
#include <cstring>
#include <string>

#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "korvanta/assets/lookup.hpp"

namespace korvanta::shell {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = assets::lookup(shell->context().assets, path != nullptr ? path : "/");
    if (!served) {
      std::fprintf(stderr, "❌ %s\n", served.error().c_str());
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    const auto size = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // Also as a header, so that scripts reading the response see the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (...) {
    // The request must still be finished; the text is static, nothing to allocate.
    guarded("App scheme request", [] { throw; });
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the page file could not be served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // our own responses: default handling
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // New windows are never opened; navigation stays on the app scheme.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
    // Refused whether or not it can be noted.
    guarded("Navigation guard", [&] { window->shell->note_refused(uri != nullptr ? uri : ""); });
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  guarded("Navigation guard", [&] { window->shell->note_refused(uri != nullptr ? uri : ""); });
  return nullptr;
}

// The pages' web process and the network process release caches once they
// pass a third of these limits (half: aggressively); they are never killed.
constexpr unsigned kWebMemoryLimitMb = 96;
constexpr unsigned kNetworkMemoryLimitMb = 48;

WebKitMemoryPressureSettings* panel_memory_pressure_settings(unsigned limit_mb) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.33);
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
  webkit_memory_pressure_settings_set_poll_interval(settings, 10);
  return settings;
}

}  // namespace

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(APP_SCHEME) + ":";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

WebKitWebContext* make_web_context(GtkShell& shell, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_dir) {
  // A small panel of our own pages: WebKit's defaults for a browser (limits
  // near the machine's memory) would let caches grow far past what it needs.
  // Set before the first data manager, as the network process reads it then.
  WebKitMemoryPressureSettings* network_memory = panel_memory_pressure_settings(kNetworkMemoryLimitMb);
  webkit_website_data_manager_set_memory_pressure_settings(network_memory);
  webkit_memory_pressure_settings_free(network_memory);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // Cookies are kept only in memory unless given a file of their own.
  const std::string cookies = (data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitMemoryPressureSettings* web_memory = panel_memory_pressure_settings(kWebMemoryLimitMb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", web_memory, nullptr));
  webkit_memory_pressure_settings_free(web_memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

void connect_navigation_guard(ShellWindow& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
}

}  // namespace korvanta::shell
