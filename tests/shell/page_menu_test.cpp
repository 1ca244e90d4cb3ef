// The engine's right-click menu and inspector in the real shell: right clicks
// delivered to a page's web view, the menu WebKit then offers after the shell's
// filter, and the decision itself for every kind of item.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtk_shell.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

struct MenuCase {
  const char* name;
  bool in_text_field;
  WebKitContextMenuAction action;
  bool shown;
};

// A build without -DKORVANTA_WEB_INSPECTOR: the edit items in text fields, nothing else.
const MenuCase kMenuCases[] = {
    {"CutInField", true, WEBKIT_CONTEXT_MENU_ACTION_CUT, true},
    {"CopyInField", true, WEBKIT_CONTEXT_MENU_ACTION_COPY, true},
    {"PasteInField", true, WEBKIT_CONTEXT_MENU_ACTION_PASTE, true},
    {"SelectAllInField", true, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, true},
    {"DeleteInField", true, WEBKIT_CONTEXT_MENU_ACTION_DELETE, false},
    {"InspectInField", true, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false},
    {"InputMethodsInField", true, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, false},
    {"CopyOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_COPY, false},
    {"BackOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, false},
    {"ForwardOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, false},
    {"StopOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_STOP, false},
    {"ReloadOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, false},
    {"InspectOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, false},
    {"OpenLinkOnPage", false, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, false},
};

class PageMenuDecision : public ::testing::TestWithParam<MenuCase> {};

TEST_P(PageMenuDecision, OnlyTheEditItemsOfTextFields) {
  const MenuCase& c = GetParam();
  EXPECT_EQ(keeps_menu_item(false, c.in_text_field, c.action), c.shown);
  EXPECT_TRUE(keeps_menu_item(true, c.in_text_field, c.action)) << "a developer build keeps the whole menu";
}

INSTANTIATE_TEST_SUITE_P(Items, PageMenuDecision, ::testing::ValuesIn(kMenuCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The menus that reached a handler connected after the shell's, each as its
// items' actions. The handler shows none of them.
struct SeenMenus {
  std::mutex mutex;
  std::vector<std::set<int>> menus;
};

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* seen = static_cast<SeenMenus*>(data);
  std::set<int> actions;
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
    actions.insert(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
  }
  const std::lock_guard lock(seen->mutex);
  seen->menus.push_back(std::move(actions));
  return TRUE;
}

WebKitWebView* view_of_window_titled(const char* title) {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (t != nullptr && std::string(t) == title && child != nullptr && WEBKIT_IS_WEB_VIEW(child)) {
      found = WEBKIT_WEB_VIEW(child);
    }
  }
  g_list_free(windows);
  return found;
}

// A press and release of the right button at (x, y) in the view, as GDK hands them over.
void right_click(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.button = 3;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

TEST(PageMenu, NoInspectorAndOnlyTheEditMenuInTextFields) {
  host::WindowOptions probe;
  probe.label = "menu_probe";
  probe.title = "menu-probe";
  probe.url = "index.html";
  probe.width = 400;
  probe.height = 300;
  on_main([probe] {
    auto made = shell().create_window(probe);
    ASSERT_TRUE(made.ok()) << made.error();
  });
  wait_for_page("menu_probe");
  // A text field at a known place, and plain page elsewhere.
  ASSERT_TRUE(in_page("menu_probe",
                      "const i = document.createElement('input'); i.id = 'probe-field';"
                      "i.style = 'position:fixed;left:0;top:0;width:200px;height:40px;z-index:99999';"
                      "document.body.appendChild(i); return true;")
                  .ok());
  wait_until_true("menu_probe", "return !!document.getElementById('probe-field');");

  SeenMenus seen;
  bool inspector = true;
  on_main([&] {
    WebKitWebView* view = view_of_window_titled("menu-probe");
    ASSERT_NE(view, nullptr);
    inspector = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE;
    g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), &seen);
  });
  EXPECT_FALSE(inspector);

  // Plain page first: the page sees the click; no menu may follow.
  ASSERT_TRUE(in_page("menu_probe", "window.__menus = 0; addEventListener('contextmenu', () => ++window.__menus);"
                                    " return true;")
                  .ok());
  on_main([] { right_click(view_of_window_titled("menu-probe"), 300, 250); });
  wait_until_true("menu_probe", "return window.__menus === 1;");
  // Then the text field, until its menu comes (WebKit drops a click while it
  // still handles the one before). Menus come in the order of the clicks, so a
  // menu for the plain page would be the first one seen.
  const auto menus_seen = [&] {
    const std::lock_guard lock(seen.mutex);
    return seen.menus.size();
  };
  for (int click = 0; click < 30 && menus_seen() == 0; ++click) {
    on_main([] { right_click(view_of_window_titled("menu-probe"), 20, 20); });
    for (int look = 0; look < 20 && menus_seen() == 0; ++look) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.menus.size(), 1u) << "the page's own menu was offered, or the field's never came";
  EXPECT_EQ(seen.menus[0], (std::set<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                          WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}));
  on_main([&] {
    g_signal_handlers_disconnect_by_data(view_of_window_titled("menu-probe"), &seen);
    (void)shell().destroy_window("menu_probe");
  });
}

}  // namespace
}  // namespace korvanta::shell::testing
