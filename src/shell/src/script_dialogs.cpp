// The page's alert and confirm as the program's own dialogs: titled with the
// program's name, modal to the window whose page asked, Enter accepts and
// Escape cancels. Other script dialogs keep the engine's own handling.
#include "callback_guard.hpp"
#include "gtk_shell.hpp"

namespace korvanta::shell {
namespace {

constexpr const char* kDialogTitle = "Korvanta";

// One open dialog: the engine's request, held until the user answers or the
// dialog goes with its window.
struct PendingScriptDialog {
  ShellWindow* window;
  WebKitScriptDialog* request;
  bool accepted = false;
};

void on_response(GtkDialog* dialog, gint response, gpointer) {
  // The answer is taken on destroy, which also covers a dialog that goes with its window.
  auto* pending = static_cast<PendingScriptDialog*>(g_object_get_data(G_OBJECT(dialog), "korvanta-request"));
  if (pending != nullptr) pending->accepted = response == GTK_RESPONSE_OK;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* dialog, gpointer data) {
  std::unique_ptr<PendingScriptDialog> pending(static_cast<PendingScriptDialog*>(data));
  g_object_set_data(G_OBJECT(dialog), "korvanta-request", nullptr);
  if (webkit_script_dialog_get_dialog_type(pending->request) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(pending->request, pending->accepted ? TRUE : FALSE);
  }
  webkit_script_dialog_close(pending->request);
  webkit_script_dialog_unref(pending->request);
  ShellWindow& window = *pending->window;
  if (window.script_dialogs > 0) --window.script_dialogs;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto* window = static_cast<ShellWindow*>(data);
  return guarded("Script dialog", FALSE, [&] {
    GtkWindow* parent = GTK_WINDOW(window->window);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(request));
    // The message can be selected and copied: an error may name a command to run.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* lines = gtk_container_get_children(GTK_CONTAINER(area));
    if (lines != nullptr && GTK_IS_LABEL(lines->data)) gtk_label_set_selectable(GTK_LABEL(lines->data), TRUE);
    g_list_free(lines);
    GtkWindow* box = GTK_WINDOW(dialog);
    gtk_window_set_title(box, kDialogTitle);
    gtk_window_set_position(box, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_skip_taskbar_hint(box, TRUE);
    // Above a window that stays on top, as the window itself is.
    gtk_window_set_keep_above(box, window->options.always_on_top ? TRUE : FALSE);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* ok = gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    auto pending = std::make_unique<PendingScriptDialog>(PendingScriptDialog{window, webkit_script_dialog_ref(request)});
    g_object_set_data(G_OBJECT(dialog), "korvanta-request", pending.get());
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending.release());
    // While it is open, the window's focus loss is the dialog's doing, not the user's.
    ++window->script_dialogs;
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(ok);
    gtk_window_present(box);
    return TRUE;
  });
}

}  // namespace

void connect_script_dialogs(ShellWindow& window) {
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

}  // namespace korvanta::shell
