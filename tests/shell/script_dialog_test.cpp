// The page's alert and confirm: the program's own dialogs, answered with real key presses.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "shell_harness.hpp"

// Last: Xlib defines macros (None, Status, Bool) other headers would meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace korvanta::shell::testing {
namespace {

// What a shown script dialog of this process is, as GTK has it.
struct DialogSeen {
  // Tells "no dialog" apart from a dialog whose title or text is empty.
  bool found = false;
  std::string title, text, parent_title;
  bool modal = false;
  // The X server's id for the dialog, which lets x_title and press reach it over connections of
  // their own. It is good only while the dialog exists.
  unsigned long xid = 0;
};

// Walks GTK's toplevels on the main thread and copies out what it finds, so callers hold no widget
// pointers. With several dialogs mapped, the last in the list wins.
DialogSeen shown_dialog() {
  DialogSeen seen;
  on_main([&seen] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      // A dialog that exists but isn't mapped yet doesn't count. Being mapped also means the
      // widget has a GDK window, which the xid below needs.
      if (!GTK_IS_MESSAGE_DIALOG(w) || !gtk_widget_get_mapped(w)) continue;
      seen.found = true;
      const char* title = gtk_window_get_title(GTK_WINDOW(w));
      seen.title = title != nullptr ? title : "";
      gchar* text = nullptr;
      // g_object_get hands over a copy that must be freed, unlike the titles, which stay owned by
      // their windows.
      g_object_get(w, "text", &text, nullptr);
      seen.text = text != nullptr ? text : "";
      g_free(text);
      seen.modal = gtk_window_get_modal(GTK_WINDOW(w)) != FALSE;
      GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(w));
      const char* parent_title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
      seen.parent_title = parent_title != nullptr ? parent_title : "";
      seen.xid = GDK_WINDOW_XID(gtk_widget_get_window(w));
    }
    // Frees the list only; the windows in it aren't owned by the caller.
    g_list_free(all);
  });
  return seen;
}

// Looks every 100 ms until kLimit. On a timeout the result is empty with found false, which the
// caller has to check.
DialogSeen wait_for_dialog() {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    DialogSeen seen = shown_dialog();
    if (seen.found) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// The window's title as the X server has it (what xprop and window managers read).
std::string x_title(unsigned long xid) {
  // A separate connection to the display named by DISPLAY, so this can run on the test's thread
  // without touching GTK's connection.
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return "";
  std::string title;
  XTextProperty prop{};
  Atom utf8 = XInternAtom(dpy, "_NET_WM_NAME", False);
  if (XGetTextProperty(dpy, xid, &prop, utf8) != 0 && prop.value != nullptr) {
    // The length comes from nitems, so the title is taken whole without relying on a terminating
    // zero.
    title.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    XFree(prop.value);
  }
  XCloseDisplay(dpy);
  return title;
}

// A key pressed and released as a person would, with the pointer over the dialog.
void press(unsigned long xid, KeySym key) {
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Moves the pointer to (20, 20) inside the dialog. Faked keys go to the focused window, and
  // where focus follows the pointer that is the window beneath it.
  XWarpPointer(dpy, 0, xid, 0, 0, 0, 0, 20, 20);
  // Waits until the server has handled the move, so the keys can't come before it.
  XSync(dpy, False);
  const KeyCode code = XKeysymToKeycode(dpy, key);
  // True is the press and False the release; without the release the key would stay down for the
  // next case.
  XTestFakeKeyEvent(dpy, code, True, 0);
  XTestFakeKeyEvent(dpy, code, False, 0);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// The dialog closes some time after the key is sent, so this polls until none is mapped or kLimit
// passes, then looks once more for the verdict.
void wait_until_closed() {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < deadline && shown_dialog().found) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(shown_dialog().found) << "the dialog stayed";
}

// Called both while the dialog is open and after it has closed, since either moment could hide the
// window.
void expect_main_shown() {
  on_main([] {
    auto visible = shell().is_window_visible("main");
    ASSERT_TRUE(visible.ok()) << visible.error();
    EXPECT_TRUE(*visible) << "the dialog hid the window that asked";
  });
}

TEST(ScriptDialogs, AlertAndConfirmAreTheProgramsModalDialogsEnterAcceptsEscapeCancels) {
  wait_for_page("main");
  on_main([] {
    // Main must be visible beforehand, or expect_main_shown would have nothing to prove.
    ASSERT_TRUE(shell().show_window("main").ok());
    ASSERT_TRUE(shell().focus_window("main").ok());
  });
  wait_until_true("main", "return document.visibilityState === 'visible';");

  struct Case {
    const char* script;  // the page's call; its function answers what the dialog gave
    const char* text;
    KeySym key;
    // confirm gives a boolean, while alert gives nothing, so its script returns 'closed' to show
    // that it went on after the dialog.
    json::Value answer;
  };
  const char* kConfirm = "Delete all unpinned clips now? Pinned clips will be kept.";
  // Escape must turn confirm into false and Enter into true; an alert must close with either key.
  for (const Case& c : {
           Case{"return confirm(TEXT);", kConfirm, XK_Escape, false},
           Case{"return confirm(TEXT);", kConfirm, XK_Return, true},
           Case{"alert(TEXT); return 'closed';", "✅ Edited content updated!", XK_Return, "closed"},
           Case{"alert(TEXT); return 'closed';", "Logout failed. Please try again.", XK_Escape, "closed"},
       }) {
    SCOPED_TRACE(std::string(c.script) + " / " + c.text + " / " + (c.key == XK_Escape ? "Escape" : "Enter"));
    // The page waits in the dialog; the call answers once it is closed.
    auto answered = std::async(std::launch::async, [&c] {
      // Dumping the text as JSON makes it a quoted script literal, so quotes or non-ASCII
      // characters such as the check mark can't break the script.
      return in_page("main", "const TEXT = " + json::Value(c.text).dump() + "; " + c.script);
    });
    const DialogSeen seen = wait_for_dialog();
    ASSERT_TRUE(seen.found) << "no dialog of the program's own showed";
    EXPECT_EQ(seen.title, "Korvanta");
    EXPECT_EQ(x_title(seen.xid), "Korvanta");
    EXPECT_EQ(seen.text, c.text);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.parent_title, "Korvanta") << "not over the window that asked";
    expect_main_shown();
    press(seen.xid, c.key);
    wait_until_closed();
    // Taken only after the key press: the script stands still in the dialog, so asking earlier
    // would block the thread that has to press the key.
    auto answer = answered.get();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
    expect_main_shown();
  }
}

}  // namespace
}  // namespace korvanta::shell::testing
