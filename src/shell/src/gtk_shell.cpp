/*
 * Runs the GTK main loop and the windows that live in it, each a toplevel with one web view, kept
 * by label in one map. run() claims the thread, starts GTK, opens the configured windows and calls
 * the setup function before it enters the loop; create_window() needs the web context made on the
 * way. Work from other threads comes in through post_to_main(), which emit() and request_exit()
 * use. Signal handlers hold a raw ShellWindow pointer, so teardown disconnects them before it
 * destroys the widgets. An X event filter records whether a keyboard grab caused a focus loss.
 */
#include "callback_guard.hpp"
#include "event_loop_check.hpp"
#include "gtk_shell.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "korvanta/util/app_identity.hpp"

namespace korvanta::shell {
namespace {

constexpr const char* kNotFound = "Window not found";

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  try {
    // TRUE keeps the window: GTK's default answer to a delete event is to destroy it.
    return window->shell->window_event(*window, host::WindowEvent::close_requested) ? TRUE : FALSE;
  } catch (...) {
    return TRUE;  // a window is never lost to a failing handler
  }
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // record_focus_mode() has set this flag from the raw X event, before GDK turned that event into
  // this signal.
  const bool grabbed = window->focus_lost_to_grab;
  // The focus went to this window's own alert or confirm: the window stays as it is.
  if (window->script_dialogs > 0) return FALSE;
  try {
    window->shell->window_event(*window,
                                grabbed ? host::WindowEvent::focus_lost_to_grab : host::WindowEvent::focus_lost);
  } catch (...) {
  }
  // FALSE passes the event on, so GTK still updates its own focus state.
  return FALSE;
}

// A focus loss to a keyboard grab: core NotifyGrab/NotifyWhileGrabbed, or
// XI2's grab modes (a passive grab is a global shortcut's key press).
bool grab_mode(int mode, bool xi2) {
  if (xi2) return mode == XINotifyGrab || mode == XINotifyWhileGrabbed || mode == XINotifyPassiveGrab;
  return mode == NotifyGrab || mode == NotifyWhileGrabbed;
}

// Sees every X event before GDK does, for the focus mode GDK drops. GDK takes
// focus changes as XI2 events where the server has XI2, else as core events;
// both arrive on a child of the toplevel that GDK maps to the toplevel.
GdkFilterReturn record_focus_mode(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  Window target = None;
  bool grabbed = false;
  // NotifyInferior keeps the focus inside the window and NotifyPointer only concerns the window
  // under the pointer, so neither counts as the toplevel losing its focus.
  if (event->type == FocusOut && event->xfocus.detail != NotifyInferior && event->xfocus.detail != NotifyPointer) {
    target = event->xfocus.window;
    grabbed = grab_mode(event->xfocus.mode, false);
  } else if (event->type == GenericEvent && event->xcookie.evtype == XI_FocusOut && event->xcookie.data != nullptr) {
    // GDK has fetched the cookie's data before running the filters.
    static int xi_opcode = [] {
      // The server hands out extension opcodes at run time, so it is asked once and the answer
      // kept. Without the extension, -1 matches no event.
      int opcode = -1, first_event = 0, first_error = 0;
      Display* d = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      return XQueryExtension(d, "XInputExtension", &opcode, &first_event, &first_error) ? opcode : -1;
    }();
    // The type of a generic event is unique only within its extension, so the opcode must match
    // before the data is cast.
    if (event->xcookie.extension == xi_opcode) {
      const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
      if (focus->detail != XINotifyInferior && focus->detail != XINotifyPointer) {
        target = focus->event;
        grabbed = grab_mode(focus->mode, true);
      }
    }
  }
  // The filter only observes: it lets every event continue, or GDK would never see the focus
  // change.
  if (target == None) return GDK_FILTER_CONTINUE;
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), target);
  if (window != nullptr) static_cast<GtkShell*>(data)->note_focus_out(gdk_window_get_toplevel(window), grabbed);
  return GDK_FILTER_CONTINUE;
}

// The ids belong to the old document. Left in place, they would make deliver_event() go on calling
// a page that has not subscribed.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without subscriptions.
  if (event == WEBKIT_LOAD_STARTED) static_cast<ShellWindow*>(data)->listeners.clear();
}

// The upper bound is applied last and wins a conflict: 500 with a minimum of 600 and a maximum of
// 400 becomes 600, then 400.
double clamp_opt(double v, const std::optional<double>& lo, const std::optional<double>& hi) {
  if (lo) v = std::max(v, *lo);
  if (hi) v = std::min(v, *hi);
  return v;
}

// Sizes a window. A window the user may not resize is pinned by equal
// minimum and maximum hints (GTK's own non-resizable mode never shrinks).
void apply_size(ShellWindow& w, int width, int height) {
  const auto& o = w.options;
  GdkGeometry hints{};
  int mask = 0;
  if (!o.resizable) {
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else {
    if (o.min_width || o.min_height) {
      // One hint covers both axes, so a missing bound gets a neutral value: with only a minimum
      // width of 300 the hint is 300 x 0.
      hints.min_width = static_cast<int>(o.min_width.value_or(0));
      hints.min_height = static_cast<int>(o.min_height.value_or(0));
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (o.max_width || o.max_height) {
      hints.max_width = static_cast<int>(o.max_width.value_or(G_MAXSHORT));
      hints.max_height = static_cast<int>(o.max_height.value_or(G_MAXSHORT));
      mask |= GDK_HINT_MAX_SIZE;
    }
  }
  // The hints are replaced at every size change. A pinned window would otherwise be held to its
  // old size by the previous minimum and maximum.
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
  // The requested size is stored, not one read back, as the resize takes effect later.
  // apply_rounded_corners() works from these fields.
  w.width = width;
  w.height = height;
}

}  // namespace

// A rectangle with quarter-ellipse corners of the given radius, row by row.
cairo_region_t* rounded_region(int width, int height, int radius) {
  // The caller owns the returned region and must destroy it.
  cairo_region_t* region = cairo_region_create();
  // Half a side is the most a corner can take before opposite corners overlap: 20 x 100 with
  // radius 16 gets radius 10.
  radius = std::min({radius, width / 2, height / 2});
  for (int y = 0; y < radius; ++y) {
    // The half pixel measures from the middle of the row. With radius 16, row 0 has dy 15.5 and an
    // inset of 12 on each side; row 15 has dy 0.5 and an inset of 0.
    const double dy = radius - y - 0.5;
    const int inset = static_cast<int>(std::lround(radius - std::sqrt(double(radius) * radius - dy * dy)));
    const cairo_rectangle_int_t top{inset, y, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{inset, height - 1 - y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  // The rows between the corner bands keep the full width. Nothing is left for them when the
  // radius is exactly half the height.
  const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
  cairo_region_union_rectangle(region, &middle);
  return region;
}

namespace {

// Carries the callback across the asynchronous call: evaluate_in_page() allocates it, and
// on_script_done() takes ownership and frees it.
struct ScriptCall {
  Shell::ScriptDone done;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The callback may throw. guarded() stops the exception here, so the releases below still run.
  guarded("Script in page", [&] {
    if (value == nullptr) {
      std::string text = error != nullptr ? error->message : "script failed";
      call->done(fail(text));
      return;
    }
    // A script that returns nothing gives undefined, which has no JSON form; the callback gets
    // null for it, as it does when the conversion yields no text.
    std::string json_text = "null";
    if (!jsc_value_is_undefined(value)) {
      char* j = jsc_value_to_json(value, 0);
      if (j != nullptr) json_text = j;
      g_free(j);
    }
    call->done(json_text);
  });
  if (error != nullptr) g_error_free(error);
  if (value != nullptr) g_object_unref(value);
}

}  // namespace

std::unique_ptr<Shell> Shell::create(ShellOptions options) { return std::make_unique<GtkShell>(std::move(options)); }

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {}

GtkShell::~GtkShell() {
  for (auto& [label, window] : windows_) {
    // Destroying a widget can emit signals, and the handlers would then work on a window that is
    // being torn down, so they are cut off first.
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content, window.get());
    gtk_widget_destroy(window->window);
    g_object_unref(window->content);
  }
  windows_.clear();
  if (hidden_release_timer_ != 0) g_source_remove(hidden_release_timer_);
  tray_.reset();
  if (loop_ != nullptr) {
    // The filter has this shell as its data, so it must be gone before the object is.
    gdk_window_remove_filter(nullptr, record_focus_mode, this);
    g_main_loop_unref(loop_);
  }
  // Released after the windows, whose views were built on this context.
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

Result<int> GtkShell::run(std::shared_ptr<const AppContext> context, const commands::Dispatcher& dispatcher,
                          SetupFn setup) {
  // Claimed before any GTK object exists, so that the thread checks already cover the windows
  // created below.
  claim_event_loop_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    // No loop will run after this failure; the flag makes post_to_main() refuse tasks that would
    // otherwise wait forever. The other early returns set it for the same reason.
    loop_gone_ = true;
    return fail("Failed to start GTK: cannot open the display");
  }
  context_ = std::move(context);
  // Only the address is kept, so the caller's dispatcher must stay alive for as long as this shell
  // uses it.
  dispatcher_ = &dispatcher;
  // Every window without an icon of its own shows the default one.
  GdkPixbuf* icon = default_icon_pixbuf(context_->default_window_icon);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  ensure_web_context();
  loop_ = g_main_loop_new(nullptr, FALSE);
  // A null window installs the filter for all windows. Only X11 delivers the events it reads, so
  // other displays go without.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) gdk_window_add_filter(nullptr, record_focus_mode, this);
  main_thread_ = std::this_thread::get_id();
  watch_monitors();

  for (const auto& configured : context_->config.windows) {
    if (!configured.create) continue;
    if (auto made = create_window(configured.options); !made) {
      loop_gone_ = true;
      return fail("Failed to create window " + configured.options.label + ": " + made.error());
    }
  }
  // Setup runs when the configured windows exist but the loop does not turn yet, so tasks it posts
  // wait until the loop starts. A thrown standard exception counts as a returned failure, and an
  // empty function as success.
  Result<void> ready = [&]() -> Result<void> {
    try {
      return setup ? setup(*this) : Result<void>{};
    } catch (const std::exception& e) {
      return fail(std::string(e.what()));
    }
  }();
  if (!ready) {
    loop_gone_ = true;
    return fail("Failed to setup app: " + ready.error());
  }
  // SIGTERM and SIGINT end the loop as the tray's Quit does; the handler only
  // wakes the loop, and the loop quits from its own thread.
  const auto on_stop_signal = [](gpointer self) -> gboolean {
    auto* shell = static_cast<GtkShell*>(self);
    shell->exit_code_ = 0;
    g_main_loop_quit(shell->loop_);
    // The source stays installed, so a second signal during the shutdown still comes here.
    return G_SOURCE_CONTINUE;
  };
  std::vector<guint> stop_sources;
  // A stop descriptor replaces both signal sources: SIGTERM and SIGINT are then left as the caller
  // set them up.
  if (options_.stop_fd >= 0) {
    // The descriptor stays readable: one call is enough.
    stop_sources.push_back(g_unix_fd_add(
        options_.stop_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          auto* shell = static_cast<GtkShell*>(self);
          shell->exit_code_ = 0;
          g_main_loop_quit(shell->loop_);
          return G_SOURCE_REMOVE;
        },
        this));
  } else {
    stop_sources.push_back(g_unix_signal_add(SIGTERM, on_stop_signal, this));
    stop_sources.push_back(g_unix_signal_add(SIGINT, on_stop_signal, this));
  }
  g_main_loop_run(loop_);
  // Set as soon as the loop returns, since a task posted from now on would never run.
  loop_gone_ = true;
  for (const guint source : stop_sources) {
    // The descriptor's callback removes its own source, so the id may be gone by now. Looking it
    // up first avoids GLib's warning about removing an unknown source.
    if (GSource* still = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(still);
  }
  return exit_code_.load();
}

Result<void> GtkShell::post_to_main(std::function<void()> fn) {
  if (loop_gone_) return fail("The event loop is not running");
  // The function moves to the heap and belongs to the source, whose destroy notify deletes it. The
  // caller's copy may go at once.
  auto* task = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  // Idle sources normally wait behind events and redraws; the default priority lets a posted task
  // take its turn among ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "❌ Task on the event loop failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "❌ Task on the event loop failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  // The main context holds its own reference since the attach, so this one can go.
  g_source_unref(source);
  return {};
}

Result<void> GtkShell::emit(std::string_view event, std::string_view payload_json) {
  std::string name(event), payload(payload_json);
  // With the length given, a NUL inside the name fails as well; deliver_event() would cut the name
  // there when it passes a C string.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return fail("Event name is not UTF-8");
  // Bad text gives a discarded value here instead of an exception. Checking on the caller's thread
  // lets the caller get the error, which the posted task could no longer return.
  const json::Value parsed = json::Value::parse(payload, nullptr, false);
  if (parsed.is_discarded()) return fail("Event payload is not JSON");
  return post_to_main(
      [this, name = std::move(name), payload = json::dump(parsed)] { deliver_event(name, payload, nullptr); });
}

void GtkShell::request_exit(int code) {
  // Stored before the quit is posted, because run() reads the code as soon as the loop returns.
  exit_code_ = code;
  auto posted = post_to_main([this] {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
  });
  (void)posted;  // the loop has already ended
}

ShellWindow* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::window_exists(std::string_view label) {
  expect_event_loop("window_exists");
  return find(label) != nullptr;
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  expect_event_loop("is_window_visible");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  return gtk_widget_get_visible(w->window) != FALSE;
}

Result<void> GtkShell::show_window(std::string_view label) {
  expect_event_loop("show_window");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  gtk_widget_show_all(w->window);
  publish_screen();
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  expect_event_loop("hide_window");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  gtk_widget_hide(w->window);
  publish_screen();
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label) {
  expect_event_loop("focus_window");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  // The time of a user action serves one focus request and is then cleared: window managers may
  // refuse focus to a request with an old timestamp. Zero means that no time is known.
  const std::uint32_t time = user_action_time_;
  user_action_time_ = 0;
  if (time != 0) {
    gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  } else {
    gtk_window_present(GTK_WINDOW(w->window));
  }
  return {};
}

void GtkShell::note_focus_out(GdkWindow* toplevel, bool grabbed) {
  // Every loss overwrites the flag, so one without a grab also clears the mark an earlier grab
  // left. A toplevel that is not in the map changes nothing.
  for (auto& [label, w] : windows_) {
    if (gtk_widget_get_window(w->window) == toplevel) w->focus_lost_to_grab = grabbed;
  }
}

void GtkShell::set_user_action_time(std::uint32_t time) { user_action_time_ = time; }

void GtkShell::set_window_event_handler(WindowEventHandler handler) { window_event_handler_ = std::move(handler); }

bool GtkShell::window_event(ShellWindow& window, host::WindowEvent event) {
  // A registered handler replaces the built-in behaviour entirely. For a close request, its true
  // keeps the window from being destroyed.
  if (window_event_handler_) return window_event_handler_(window.options.label, event);
  // Built in: closing only hides, and "main" behaves like a pop-up panel.
  if (event == host::WindowEvent::close_requested) {
    gtk_widget_hide(window.window);
    return true;
  }
  // Only a plain loss hides the window. A loss to a grab falls through, or pressing a global
  // shortcut would already hide the panel.
  if (event == host::WindowEvent::focus_lost && (window.options.hide_on_focus_loss || window.options.label == "main")) {
    gtk_widget_hide(window.window);
  }
  return false;
}

Result<void> GtkShell::destroy_window(std::string_view label) {
  expect_event_loop("destroy_window");
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(kNotFound);
  // The window leaves the map before its widget is destroyed, so nothing run by the destruction
  // can find it by label. The local pointer keeps the ShellWindow alive until the end.
  std::unique_ptr<ShellWindow> w = std::move(it->second);
  windows_.erase(it);
  g_signal_handlers_disconnect_by_data(w->window, w.get());
  g_signal_handlers_disconnect_by_data(w->view, w.get());
  g_signal_handlers_disconnect_by_data(w->content, w.get());
  gtk_widget_destroy(w->window);
  g_object_unref(w->content);
  publish_screen();
  return {};
}

WebKitWebView* GtkShell::make_web_view(WebKitUserContentManager* content) {
  // Every window's page runs in one web process: a view related to an open one
  // joins its process (and its context) instead of starting a process of its own.
  // It also shares that view's settings: a settings object of its own, changed
  // to the same hardware-acceleration policy, makes the shared process refuse
  // every script result of both views.
  if (!windows_.empty()) {
    // create_window() adds a window to the map only at its end, so the first entry is an older,
    // finished one and never the window being made.
    WebKitWebView* open_view = windows_.begin()->second->view;
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", open_view, "settings",
                                        webkit_web_view_get_settings(open_view), "user-content-manager", content,
                                        nullptr));
  }
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, nullptr));
}

Result<void> GtkShell::create_window(const host::WindowOptions& options) {
  expect_event_loop("create_window");
  // The context is made in run(), so windows cannot be created before that.
  if (web_context_ == nullptr) return fail("The shell is not running");
  if (options.label.empty()) return fail("A window needs a label");
  if (find(options.label) != nullptr) return fail("a window with label `" + options.label + "` already exists");

  auto w = std::make_unique<ShellWindow>();
  w->shell = this;
  w->options = options;
  w->content = make_bridge(*w, context_->bridge_enabled && context_->config.expose_global_api);
  w->view = make_web_view(w->content);
  // For a related view this is the shared settings object, and the calls below repeat the same
  // values for all views. A setting that differs between windows cannot be made here.
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The clip list writes an edited clip to the clipboard after waiting for the
  // editor, long after the click: without this WebKit refuses writes made
  // outside a user gesture.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Composited rendering leaves stale frames on displays without GL (Xvfb,
  // many VMs); a small panel draws fast enough without it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->window = GTK_WIDGET(window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_decorated(window, options.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window, options.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, options.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, options.accept_focus ? TRUE : FALSE);
  prepare_window_kind(*w);
  gtk_window_set_focus_on_map(window, options.focus ? TRUE : FALSE);
  // Limits are applied first, then the fraction is dropped: 480.9 becomes 480.
  const int width = static_cast<int>(clamp_opt(options.width, options.min_width, options.max_width));
  const int height = static_cast<int>(clamp_opt(options.height, options.min_height, options.max_height));
  gtk_window_set_default_size(window, width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view));
  apply_size(*w, width, height);

  // The handlers get the ShellWindow's address, which stays the same when the unique_ptr moves
  // into the map below.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
  // Realising creates the GDK window while the toplevel is still hidden; note_focus_out() finds
  // the window by it.
  gtk_widget_realize(w->window);
  watch_window_state(*w);
  // Connected before the load below, so the first document passes through the same handlers as
  // later ones.
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  connect_navigation_guard(*w);
  connect_script_dialogs(*w);
  prepare_page_menu(w->view);

  const std::string uri = std::string(APP_ORIGIN) + "/" + (options.url.empty() ? "index.html" : options.url);
  webkit_web_view_load_uri(w->view, uri.c_str());

  // The view is shown even in a hidden window, so showing the toplevel later is enough to make the
  // page appear.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (options.visible) {
    gtk_widget_show(w->window);
    if (options.focus) gtk_window_present(window);
  }
  finish_window_kind(*w);
  windows_.emplace(options.label, std::move(w));
  publish_screen();
  return {};
}

Result<void> GtkShell::set_window_size(std::string_view label, double width, double height) {
  expect_event_loop("set_window_size");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  const auto& o = w->options;
  // The creation limits hold here too. A window the user may not resize can still be resized this
  // way: apply_size() pins it at the new size.
  const int wi = static_cast<int>(clamp_opt(width, o.min_width, o.max_width));
  const int he = static_cast<int>(clamp_opt(height, o.min_height, o.max_height));
  apply_size(*w, wi, he);
  publish_screen();
  return {};
}

Result<void> GtkShell::set_window_position(std::string_view label, double x, double y) {
  expect_event_loop("set_window_position");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(x), static_cast<int>(y));
  publish_screen();
  return {};
}

Result<void> GtkShell::set_always_on_top(std::string_view label, bool on) {
  expect_event_loop("set_always_on_top");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  // window_is_always_on_top() answers from this option, so it must change together with the
  // window.
  w->options.always_on_top = on;
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on ? TRUE : FALSE);
  return {};
}

Result<std::optional<host::Monitor>> GtkShell::primary_monitor(std::string_view label) {
  expect_event_loop("primary_monitor");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) {
    // No primary named (common on X11): the monitor the user is looking at,
    // the one under the pointer.
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
  }
  // The last resort is the first monitor. A display without monitors gives an empty optional, not
  // a failure.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::optional<host::Monitor>{};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical pixels and the caller gets physical ones: 1920 x 1080 at scale 2 becomes
  // 3840 x 2160, and the origin is multiplied likewise.
  return std::optional<host::Monitor>{
      host::Monitor{r.x * scale, r.y * scale, r.width * scale, r.height * scale, static_cast<double>(scale)}};
}

void GtkShell::apply_rounded_corners(std::string_view label) {
  expect_event_loop("apply_rounded_corners");
  // The X11 counterpart of a window region: a bounding shape with corners of
  // 32 x 32 physical pixels, computed from the size the window was given.
  ShellWindow* w = find(label);
  // There is no result to report through, so an unknown label or a window without a size is passed
  // over silently.
  if (w == nullptr || w->width <= 0 || w->height <= 0) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
  // The radius is half of the 32-pixel corner, converted to logical pixels: 16 at scale 1, 8 at
  // scale 2, 5 at scale 3, and never below 1.
  cairo_region_t* region = rounded_region(w->width, w->height, std::max(1, 16 / scale));
  gtk_widget_shape_combine_region(w->window, region);
  cairo_region_destroy(region);
}

Result<void> GtkShell::evaluate_in_page(std::string_view label, const std::string& function_body, ScriptDone done) {
  expect_event_loop("evaluate_in_page");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  // Allocated only after the window is found, so the failure above leaves nothing to free and
  // never calls `done`. Success means that the script was handed over, not that it ran.
  auto* call = new ScriptCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(w->view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, call);
  return {};
}

Result<std::string> GtkShell::window_uri(std::string_view label) {
  expect_event_loop("window_uri");
  ShellWindow* w = find(label);
  if (w == nullptr) return fail(kNotFound);
  const char* uri = webkit_web_view_get_uri(w->view);
  // A view that has loaded nothing has no address; the answer is then an empty string.
  return std::string(uri != nullptr ? uri : "");
}

std::vector<std::string> GtkShell::refused_navigations() const {
  expect_event_loop("refused_navigations");
  return {refused_.begin(), refused_.end()};
}

// Entries are added only here and one at a time, so the size cannot skip past kRefusalsKept and a
// test for equality is enough.
void GtkShell::note_refused(std::string uri) {
  expect_event_loop("note_refused");
  // Only the latest few are kept: enough to diagnose, never growing.
  if (refused_.size() == kRefusalsKept) refused_.pop_front();
  refused_.push_back(std::move(uri));
}

}  // namespace korvanta::shell
