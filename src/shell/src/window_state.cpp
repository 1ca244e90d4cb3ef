// What other threads may know of the windows (published on configure, map,
// unmap and every change we make), the popup-style window kinds, the desktop's
// double-click time and writing text to the clipboard.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

#include "gtk_shell.hpp"

namespace korvanta::shell {
namespace {

// The handler for configure, map and unmap events alike, as the snapshot is rebuilt whole and the
// kind of event does not matter. GTK calls it from C code, which a C++ exception must not cross,
// so a failed publish is dropped here and the last good snapshot stays.
gboolean on_window_changed(GtkWidget*, GdkEvent*, gpointer data) {
  try {
    static_cast<ShellWindow*>(data)->shell->publish_screen();
  } catch (...) {
  }
  // FALSE lets the event go on to GTK's other handlers; TRUE would end its handling here.
  return FALSE;
}

void on_monitors_changed(GdkDisplay*, GdkMonitor*, gpointer data) {
  try {
    static_cast<GtkShell*>(data)->publish_screen();
  } catch (...) {
  }
}

// Runs each time some program asks for the text, possibly long after the copy, so the string has
// to live on the heap until forget_text runs.
void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

// GTK calls this once the clipboard gets other content or is cleared, which ends the string's
// life.
void forget_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

}  // namespace

// Publishes once after connecting, so that readers have the monitors before the first signal
// comes.
void GtkShell::watch_monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), this);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), this);
  publish_screen();
}

// The handlers keep the address of w, so it must neither move nor be freed while its window can
// still send events.
void GtkShell::watch_window_state(ShellWindow& w) {
  g_signal_connect(w.window, "configure-event", G_CALLBACK(on_window_changed), &w);
  g_signal_connect(w.window, "map-event", G_CALLBACK(on_window_changed), &w);
  g_signal_connect(w.window, "unmap-event", G_CALLBACK(on_window_changed), &w);
}

// Builds a new snapshot from GTK's live state and then swaps it in whole, so a reader on another
// thread sees the old one or the new one and no mixture. The GTK calls tie this method to the main
// thread; others use screen_snapshot.
void GtkShell::publish_screen() {
  host::ScreenSnapshot next;
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr) {
    std::vector<host::Monitor> monitors;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const int scale = gdk_monitor_get_scale_factor(m);
      // GDK reports sizes in scaled units, and the product is device pixels: a monitor of
      // 1920x1080 at scale 2 is published as 3840x2160.
      monitors.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale, static_cast<double>(scale)});
    }
    next.monitors = std::move(monitors);
  }
  for (const auto& [label, w] : windows_) {
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    int x = 0, y = 0, width = 0, height = 0;
    GdkWindow* gdk_window = gtk_widget_get_window(w->window);
    if (gtk_widget_get_mapped(w->window) && gdk_window != nullptr) {
      // Where the window manager really put it, frame included.
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      x = frame.x;
      y = frame.y;
      width = frame.width;
      height = frame.height;
    } else {
      // Not on screen: what was last asked for.
      gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
      gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    }
    next.windows.push_back({label, gtk_widget_get_visible(w->window) != FALSE, x * scale, y * scale, width * scale,
                            height * scale, static_cast<double>(scale)});
  }
  // Must be worked out before the move below, which empties next.
  const bool any_shown = std::any_of(next.windows.begin(), next.windows.end(), [](const auto& w) { return w.visible; });
  {
    // Held just for the move. The GTK queries above and note_windows_shown below run without the
    // lock, so readers wait only briefly.
    const std::lock_guard lock(screen_mutex_);
    screen_ = std::move(next);
  }
  note_windows_shown(any_shown);
}

// Returns a copy made under the lock, so the caller can keep using it while newer snapshots are
// published.
host::ScreenSnapshot GtkShell::screen_snapshot() {
  const std::lock_guard lock(screen_mutex_);
  return screen_;
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int GtkShell::double_click_time_ms() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return 400;
  gint ms = 400;
  g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
  return ms;
}

// Takes the clipboard with callbacks, not with a finished buffer: GTK asks give_text for the text
// on demand, in whichever of the offered text formats the other program wants.
Result<void> GtkShell::write_clipboard_text(std::string_view text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  auto* owned = new std::string(text);
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), give_text, forget_text, owned);
  gtk_target_table_free(targets, n);
  if (!taken) {
    // When GTK refuses, it does not call forget_text, so the string is still ours to free. After a
    // success it belongs to the clipboard.
    delete owned;
    return fail("the X server did not give us the clipboard");
  }
  return {};
}

// Must run before the window is realized, because the visual is fixed when its X window is
// created.
void GtkShell::prepare_window_kind(ShellWindow& w) {
  const auto& o = w.options;
  GtkWindow* window = GTK_WINDOW(w.window);
  // A keep-above utility window stays above and is not focused on map when it
  // takes no input; tooltip and notification types are meant for override-redirect.
  if (o.utility) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (!o.transparent) return;
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  // Without a compositor a clear background would not show what lies behind, so the window stays
  // opaque and finish_window_kind cuts its corners instead.
  if (rgba != nullptr && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }
}

// The counterpart for after realizing: protocols and shape need an existing X window, and without
// one this returns having done nothing.
void GtkShell::finish_window_kind(ShellWindow& w) {
  const auto& o = w.options;
  GdkWindow* gdk_window = gtk_widget_get_window(w.window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  if (!o.accept_focus) {
    // GTK lists WM_TAKE_FOCUS, so window managers count the window focusable and
    // may activate it on a click; keep only WM_DELETE_WINDOW.
    Display* xdisplay = GDK_WINDOW_XDISPLAY(gdk_window);
    Atom protocols[] = {XInternAtom(xdisplay, "WM_DELETE_WINDOW", False)};
    XSetWMProtocols(xdisplay, GDK_WINDOW_XID(gdk_window), protocols, 1);
  }
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  if (o.transparent && o.corner_radius > 0 && !gdk_screen_is_composited(screen)) {
    cairo_region_t* region = rounded_region(w.width, w.height, o.corner_radius);
    gtk_widget_shape_combine_region(w.window, region);
    cairo_region_destroy(region);
  }
}

}  // namespace korvanta::shell
