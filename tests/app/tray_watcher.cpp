/*
 * Plays the desktop's tray host on a D-Bus session bus, so that a test can drive a program's tray
 * icon. The constructor connects, exports the watcher object and requests its name, then starts a
 * thread whose main loop delivers incoming calls to on_call, which hands registrations to
 * registered(). That stores the item under the mutex, where wait_for_item polls for it. Reading
 * the menu and clicking go the other way, as blocking calls from the test's thread to the stored
 * item, so wait_for_item must have returned true before them.
 */
#include "tray_watcher.hpp"

#include <gio/gio.h>

#include <gtest/gtest.h>

namespace korvanta::testing {
namespace {

using Clock = std::chrono::steady_clock;

const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    // "&s" borrows the string from params, so it must not be freed here; the call below builds
    // std::string copies of it.
    g_variant_get(params, "(&s)", &service);
    static_cast<TrayWatcher*>(data)->registered(sender, service);
  }
  // A null value sends an empty reply, which fits because none of the methods declared in the XML
  // has an out argument. Without a reply the caller would wait until its own timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The XML declares three properties, so the last line answers RegisteredStatusNotifierItems, with
// an empty list whether or not an item is stored.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {nullptr}};

// Blocks for up to 10 seconds. The caller owns the returned value and must unref it. Null means
// the call failed, which is also recorded as a test failure unless must_reply is false; a null
// reply_type accepts a reply of whatever type.
GVariant* call(GDBusConnection* c, const std::string& name, const std::string& path, const char* iface,
               const char* method, GVariant* args, const char* reply_type, bool must_reply = true) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, name.c_str(), path.c_str(), iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            10000, nullptr, &error);
  if (r == nullptr && !must_reply) {
    if (error) g_error_free(error);
    return nullptr;
  }
  if (r == nullptr) {
    ADD_FAILURE() << method << ": " << (error ? error->message : "failed");
    if (error) g_error_free(error);
  }
  return r;
}

}  // namespace

TrayWatcher::TrayWatcher(const std::string& bus_address) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers an exported object's calls to the context that was the thread default when the
  // object was registered. Pushing context_ first makes on_call run on the loop's thread; it must
  // be popped on this same thread on both ways out.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // From here connection_ stays null, so ok() is false, and no thread is started; the destructor
  // copes with both.
  if (connection_ == nullptr) {
    ADD_FAILURE() << "session bus: " << (error ? error->message : "?");
    if (error) g_error_free(error);
    g_main_context_pop_thread_default(context_);
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The object is exported before the name is requested, so a program that reacts to the name
  // finds the object already in place.
  object_id_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
                                                 this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* owned = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
  if (owned != nullptr) g_variant_unref(owned);
  g_main_context_pop_thread_default(context_);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// The loop is stopped and its thread joined before the object is unregistered, so no on_call can
// still be using this object. The loop and its context go last because the thread runs on them.
TrayWatcher::~TrayWatcher() {
  if (loop_ != nullptr) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

// Only the first registration is kept. Sender ":1.42" with service "/tray/item" is stored as that
// pair, while service "org.example.Item" is stored with the path "/StatusNotifierItem" and its
// sender is ignored.
void TrayWatcher::registered(const std::string& sender, const std::string& service) {
  std::lock_guard lock(mutex_);
  // Items register a path (sent from their own name) or a bus name.
  if (!item_)
    item_ = service.starts_with("/") ? std::make_pair(sender, service)
                                     : std::make_pair(service, std::string("/StatusNotifierItem"));
}

// Looks every 50 ms, and at least once even with a limit of zero, since the deadline is tested
// after the look.
bool TrayWatcher::wait_for_item(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  do {
    {
      // The lock is released before the sleep, so registered() can get in meanwhile.
      std::lock_guard lock(mutex_);
      if (item_) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return false;
}

// Needs a stored item, as item_ is dereferenced unchecked. The answer is empty when the call fails
// or when the property holds something other than a string or an object path.
std::string TrayWatcher::item_property_string(const char* property) {
  auto [name, path] = *item_;
  GVariant* r = call(connection_, name, path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  if (r == nullptr) return {};
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  // Object paths are accepted too because menu() and click() read "Menu", which is a path. The
  // text is copied into s before the unrefs release it.
  std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(v, nullptr)
                      : "";
  g_variant_unref(v);
  g_variant_unref(r);
  return s;
}

// Lists only the direct children of the menu's root; entries inside submenus are not returned. An
// empty result can also mean that the call failed.
std::vector<TrayMenuEntry> TrayWatcher::menu() {
  std::vector<TrayMenuEntry> out;
  const std::string menu_path = item_property_string("Menu");
  GVariant* r = call(connection_, item_->first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (r == nullptr) return out;
  // In the reply type "(u(ia{sv}av))", child 1 is the root node, and that node's child 2 is its
  // array of children.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // The array's elements are variants, so each has to be unwrapped before its id and properties
    // can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // Entries without a label, such as separators, are skipped. The label is borrowed from props,
    // so it is copied into out before props is released.
    if (g_variant_lookup(props, "label", "&s", &label)) out.push_back({id, label});
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

// With may_end_the_program set, a missing reply counts as success and records no failure, because
// the program may exit before it answers. Otherwise a missing reply gives false and a recorded
// failure.
bool TrayWatcher::click(int id, bool may_end_the_program) {
  const std::string menu_path = item_property_string("Menu");
  GVariant* r = call(connection_, item_->first, menu_path, "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, !may_end_the_program);
  if (r == nullptr) return may_end_the_program;
  g_variant_unref(r);
  return true;
}

// Goes to the item's own path rather than to its menu, so it also needs a stored item.
bool TrayWatcher::secondary_activate() {
  GVariant* r = call(connection_, item_->first, item_->second, "org.kde.StatusNotifierItem", "SecondaryActivate",
                     g_variant_new("(ii)", 0, 0), nullptr);
  if (r == nullptr) return false;
  g_variant_unref(r);
  return true;
}

}  // namespace korvanta::testing
