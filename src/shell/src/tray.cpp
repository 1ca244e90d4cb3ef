// The notification-area icon (Ayatana AppIndicator, StatusNotifierItem).
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <system_error>

#include "callback_guard.hpp"
#include "event_loop_check.hpp"
#include "gtk_shell.hpp"
#include "korvanta/util/private_files.hpp"

namespace korvanta::shell {
namespace {

// Handles "activate" for each item create_tray adds, whether it comes from a click, the host or
// activate_tray_item.
void on_item(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "korvanta-id"));
  if (id == nullptr) return;
  // exchange(false) uses up the flag, so one SecondaryActivate accounts for one activation. With
  // secondary_item "show", the first "show" after that call runs on_secondary_activate and the
  // next one runs on_menu_item. The id is tested first, so another item leaves the flag alone.
  guarded("Tray menu item", [&] {
    // The host activates the middle-click target item just like a menu
    // choice; only the SecondaryActivate call seen before tells them apart.
    if (id == tray->secondary_item && tray->secondary_called->exchange(false) && tray->on_secondary_activate) {
      tray->on_secondary_activate();
      return;
    }
    if (tray->on_menu_item) tray->on_menu_item(id);
  });
}

// Runs on GDBus's worker thread for every message of the session connection.
GDBusMessage* watch_secondary_activate(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  // Matches on the member name alone, whatever the object path or interface. Only the atomic flag
  // is touched here, as GTK and the Tray belong to the event-loop thread.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    const char* member = g_dbus_message_get_member(message);
    if (member != nullptr &&
        (g_strcmp0(member, "SecondaryActivate") == 0 || g_strcmp0(member, "XAyatanaSecondaryActivate") == 0)) {
      (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
    }
  }
  // Handing the message back lets it travel on to the indicator; returning null would drop it.
  return message;
}

// Deletes the filter's own shared_ptr, not the flag itself: the worker thread may still be in the
// filter while the Tray goes, so each side holds a share.
void free_flag(gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); }

}  // namespace

Tray::~Tray() {
  if (bus != nullptr) {
    if (bus_filter != 0) g_dbus_connection_remove_filter(bus, bus_filter);
    g_object_unref(bus);
  }
  if (indicator != nullptr) g_object_unref(indicator);
  // Takes the items with it, whose handlers hold a raw pointer to this Tray.
  if (menu != nullptr) gtk_widget_destroy(menu);
}

GdkPixbuf* default_icon_pixbuf(const WindowIcon& icon) {
  // This pixbuf only borrows icon.rgba, with rows of width * 4 bytes (32 pixels make 128). The
  // copy owns its pixels, so the result may outlive the icon.
  GdkPixbuf* view = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
  GdkPixbuf* copy = gdk_pixbuf_copy(view);
  g_object_unref(view);
  return copy;
}

// The checks and the icon file come before the Tray is built, so a failure leaves tray_ null and
// the call can be repeated.
Result<void> GtkShell::create_tray(TrayOptions options) {
  expect_event_loop("create_tray");
  if (context_ == nullptr) return fail("The shell is not running");
  if (tray_ != nullptr) return fail("The tray icon exists already");

  // The indicator takes its icon from a file.
  const auto folder = cache_dir();
  (void)files::make_private_dir(folder);  // a failure shows when the icon is saved
  const std::string icon_path = (folder / "tray-icon.png").string();
  GdkPixbuf* pixbuf = default_icon_pixbuf(context_->default_window_icon);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "cannot write the tray icon";
    if (error != nullptr) g_error_free(error);
    return fail("Failed to create the tray icon: " + text);
  }

  auto tray = std::make_unique<Tray>();
  tray->on_menu_item = std::move(options.on_menu_item);
  tray->secondary_item = options.secondary_activate_item;
  tray->on_secondary_activate = std::move(options.on_secondary_activate);
  if (tray->on_secondary_activate) {
    // The same connection the indicator exports its item on.
    tray->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the flag stays false, and a middle click arrives through on_menu_item
    // like a menu choice.
    if (tray->bus != nullptr) {
      auto* flag = new std::shared_ptr<std::atomic<bool>>(tray->secondary_called);
      tray->bus_filter = g_dbus_connection_add_filter(tray->bus, watch_secondary_activate, flag, free_flag);
      if (tray->bus_filter == 0) delete flag;
    }
  }
  tray->menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes the Tray an owner until its destructor.
  g_object_ref_sink(tray->menu);
  for (const auto& item : options.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    g_object_set_data_full(G_OBJECT(widget), "korvanta-id", g_strdup(item.id.c_str()), g_free);
    // The raw pointer stays valid after the move into tray_, which does not relocate the Tray.
    g_signal_connect(widget, "activate", G_CALLBACK(on_item), tray.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), widget);
    // For a duplicate id the map keeps the first widget, though both appear in the menu.
    tray->items.emplace(item.id, widget);
  }
  gtk_widget_show_all(tray->menu);

  AppIndicator* indicator = app_indicator_new(context_->config.identifier.c_str(), icon_path.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu));
  if (auto it = tray->items.find(options.secondary_activate_item); it != tray->items.end()) {
    app_indicator_set_secondary_activate_target(indicator, it->second);
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray->indicator = G_OBJECT(indicator);
  tray_ = std::move(tray);
  return {};
}

Result<void> GtkShell::activate_tray_item(std::string_view id) {
  expect_event_loop("activate_tray_item");
  if (tray_ == nullptr) return fail("There is no tray icon");
  auto it = tray_->items.find(id);
  if (it == tray_->items.end()) return fail("No tray menu item " + std::string(id));
  // Emits "activate", so on_item runs before this returns.
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return {};
}

}  // namespace korvanta::shell
