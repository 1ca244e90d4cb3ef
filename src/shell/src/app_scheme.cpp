// The app scheme: serves the embedded front end from the asset table.
#include <cstdio>
#include <cstring>
#include <string>

#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "korvanta/assets/lookup.hpp"

namespace korvanta::shell {
namespace {

// Answers one page request, with data being the shell given to register_app_scheme. WebKit calls
// this from C, so no exception may leave it, and each path must finish the request, or the page
// would wait for it forever.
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
    // Moved to the heap because WebKit reads the body after this function has returned. GBytes
    // points into the string without copying it and deletes it with the last reference.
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
    // Drops only our own references: the response holds the stream and the stream holds the bytes,
    // so the body lives until WebKit is done with it.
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

}  // namespace

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(APP_SCHEME) + ":";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Must run before the context loads its first app page. The shell is kept as a bare pointer with
// no destroy callback, so it must outlive the context's requests.
void register_app_scheme(WebKitWebContext* context, GtkShell& shell) {
  const std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Lets pages of this scheme count as secure content, as https pages do; the next call lets
  // cross-origin requests to it follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace korvanta::shell
