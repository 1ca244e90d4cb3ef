// The navigation guard: keeps every web view on our own pages. Navigations
// off the app scheme and new windows are refused and noted.
#include "callback_guard.hpp"
#include "gtk_shell.hpp"

namespace korvanta::shell {
namespace {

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

}  // namespace

void connect_navigation_guard(ShellWindow& window) {
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
}

}  // namespace korvanta::shell
