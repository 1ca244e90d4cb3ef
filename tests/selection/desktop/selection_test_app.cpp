// A small GTK3 program for the selection popup's desktop tests: a text entry,
// a password entry (which also claims PRIMARY when clicked, as a leaky program
// would), a text view and an area without text. Prints the widgets' places
// relative to its window as one line: name x y width height; ...
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkWidget* g_window = nullptr;
GtkWidget* g_entry = nullptr;
GtkWidget* g_password = nullptr;
GtkWidget* g_text = nullptr;
GtkWidget* g_area = nullptr;

std::string place_of(const char* name, GtkWidget* widget) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, g_window, 0, 0, &x, &y);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  return std::string(name) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(a.width) + " " +
         std::to_string(a.height) + ";";
}

gboolean print_places(gpointer) {
  const std::string line = "places " + place_of("entry", g_entry) + place_of("password", g_password) +
                           place_of("text", g_text) + place_of("area", g_area);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  g_timeout_add(300, print_places, nullptr);
  return FALSE;
}

gboolean claim_primary(gpointer) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "leaked password text", -1);
  return G_SOURCE_REMOVE;
}

// After the entry's own handling of the release, so nothing undoes the claim.
gboolean on_password_release(GtkWidget*, GdkEventButton*, gpointer) {
  g_timeout_add(20, claim_primary, nullptr);
  return FALSE;
}

gboolean on_area_press(GtkWidget* widget, GdkEventButton*, gpointer) {
  gtk_widget_grab_focus(widget);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Selection Test");
  gtk_window_set_default_size(GTK_WINDOW(g_window), 600, 420);
  gtk_window_move(GTK_WINDOW(g_window), 700, 200);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(g_window), box);

  g_entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(g_entry), "hello béta world");
  gtk_box_pack_start(GTK_BOX(box), g_entry, FALSE, FALSE, 0);

  g_password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(g_password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(g_password), "hunter2hunter2");
  g_signal_connect(g_password, "button-release-event", G_CALLBACK(on_password_release), nullptr);
  gtk_box_pack_start(GTK_BOX(box), g_password, FALSE, FALSE, 0);

  g_text = gtk_text_view_new();
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(g_text)), "alpha beta gamma\nsecond line", -1);
  gtk_widget_set_size_request(g_text, -1, 120);
  gtk_box_pack_start(GTK_BOX(box), g_text, FALSE, FALSE, 0);

  g_area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(g_area, TRUE);
  gtk_widget_add_events(g_area, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(g_area, "button-press-event", G_CALLBACK(on_area_press), nullptr);
  gtk_box_pack_start(GTK_BOX(box), g_area, TRUE, TRUE, 0);

  g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
