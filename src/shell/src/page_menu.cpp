// The engine's own right-click menu and its inspector. A page of ours has no
// use for Back, Reload or Inspect Element (the inspector could call every
// command); text fields keep the edit menu. Builds configured with
// -DKORVANTA_WEB_INSPECTOR=ON keep both, for developers.
#include "gtk_shell.hpp"

namespace korvanta::shell {
namespace {

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  const bool in_text_field = webkit_hit_test_result_context_is_editable(hit) != FALSE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (!keeps_menu_item(kWebInspector, in_text_field, webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // TRUE: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

bool keeps_menu_item(bool developer_build, bool in_text_field, WebKitContextMenuAction action) {
  if (developer_build) return true;
  if (!in_text_field) return false;
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

void prepare_page_menu(WebKitWebView* view) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), kWebInspector ? TRUE : FALSE);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace korvanta::shell
