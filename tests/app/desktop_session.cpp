/*
 * Starts Xvfb, dbus-daemon and openbox as children, then presses keys and inspects windows on that
 * display. Order matters: the display number Xvfb prints becomes name_, the bus prints its
 * address, and env() hands both to openbox, xdotool and whatever the test launches. Window lookups
 * share display_ and poll until a deadline. MapCounter and ForeignGrab open connections of their
 * own but rely on the process-wide X error handler that the DesktopSession constructor installs,
 * so a session has to exist first.
 */
#include "desktop_session.hpp"

#include <gtest/gtest.h>
// After gtest: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <thread>

namespace korvanta::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Holds the code of the latest X error on any connection in the process; ForeignGrab clears it
// before a request and reads it afterwards.
int last_error = 0;
int ignore_errors(Display*, XErrorEvent* e) {
  last_error = e->error_code;
  return 0;
}

std::string window_title(Display* d, Window w) {
  char* name = nullptr;
  // A window without a name, or one already gone, gives an empty title.
  if (XFetchName(d, w, &name) == 0 || name == nullptr) return {};
  std::string s(name);
  XFree(name);
  return s;
}

long window_pid(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  long pid = -1;
  // Xlib returns 32-bit properties as an array of long, hence the cast below. The result stays -1
  // when the window has no such property.
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data != nullptr && n == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  // Xlib can allocate a buffer even for zero items, so it is freed whether or not the check above
  // passed.
  if (data != nullptr) XFree(data);
  return pid;
}

// Client windows anywhere below the root (openbox reparents them into frames).
void collect(Display* d, Window w, std::vector<Window>& out, int depth) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  // A window can vanish between being listed and being queried; its subtree is then skipped.
  if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(children[i]);
    // Called with depth 0 on the root, this lists three levels: the root's children, their
    // children and one level more.
    if (depth < 2) collect(d, children[i], out, depth + 1);
  }
  if (children != nullptr) XFree(children);
}

}  // namespace

DesktopSession::DesktopSession(const std::string& screen) {
  // Xlib's default handler ends the process on an error such as a window that has just closed, so
  // it is replaced before any connection opens.
  XSetErrorHandler(ignore_errors);
  ChildOptions o;
  o.env = environment_without({});
  // With -displayfd 1 Xvfb picks a free display and writes its number to standard output, where
  // wait_for_line reads it.
  o.args = {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
  xvfb_ = std::make_unique<RunningChild>("/usr/bin/Xvfb", o);
  // The empty prefix matches the first line, which comes back whole: "99" makes the name ":99".
  auto number = xvfb_->wait_for_line("", 30s);
  if (!number || number->empty()) {
    ADD_FAILURE() << "Xvfb did not start";
    return;
  }
  name_ = ":" + *number;

  ChildOptions b;
  b.env = environment_without({"DBUS_SESSION_BUS_ADDRESS"});
  // --nofork keeps the daemon our direct child, so the signals RunningChild sends on destruction
  // reach it.
  b.args = {"--session", "--nofork", "--print-address=1"};
  bus_ = std::make_unique<RunningChild>("/usr/bin/dbus-daemon", b);
  bus_address_ = bus_->wait_for_line("", 30s).value_or("");
  EXPECT_FALSE(bus_address_.empty()) << "no session bus";

  ChildOptions w;
  // env() reads name_ and bus_address_, so both must be set by now.
  w.env = env();
  wm_ = std::make_unique<RunningChild>("/usr/bin/openbox", w);

  display_ = XOpenDisplay(name_.c_str());
  if (display_ == nullptr) {
    ADD_FAILURE() << "cannot open " << name_;
    return;
  }
  // openbox is up once it owns the window-manager selection.
  const Atom wm_sel = XInternAtom(display_, "WM_S0", False);
  const auto deadline = Clock::now() + 30s;
  while (XGetSelectionOwner(display_, wm_sel) == None && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_NE(XGetSelectionOwner(display_, wm_sel), None) << "openbox did not start";
}

// The connection closes before the members die. They go in reverse order of declaration, bus_,
// wm_, then xvfb_, so the X server outlasts openbox.
DesktopSession::~DesktopSession() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::map<std::string, std::string> DesktopSession::env(const std::map<std::string, std::string>& add) const {
  auto e = environment_without({"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "GDK_SCALE"},
                               add);
  e["DISPLAY"] = name_;
  e["HOME"] = home_.path().string();
  e["XDG_CONFIG_DIRS"] = (home_.path() / "etc-xdg").string();
  if (!bus_address_.empty()) e["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  e["NO_AT_BRIDGE"] = "1";
  // Applied again last so that the caller's extras win over the values set above; an added HOME
  // replaces the temporary one.
  for (const auto& [k, v] : add) e[k] = v;
  return e;
}

void DesktopSession::xdotool(const std::vector<std::string>& args) const {
  ChildOptions o;
  o.env = env();
  o.args = args;
  auto r = run_child("/usr/bin/xdotool", o, 30s);
  EXPECT_EQ(r.exit_code, 0) << "xdotool failed: " << r.err;
}

unsigned long DesktopSession::find_window(int pid, const std::string& title, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  // Looks at least once, even with a zero limit, and lists the windows afresh each round. 0 is no
  // valid window id and means not found.
  do {
    std::vector<Window> all;
    collect(display_, DefaultRootWindow(display_), all, 0);
    for (Window w : all) {
      if (window_pid(display_, w) == pid && window_title(display_, w) == title) return w;
    }
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return 0;
}

long DesktopSession::pid_of(unsigned long window) const { return window_pid(display_, window); }

WindowState DesktopSession::state(unsigned long window) const {
  WindowState s;
  XWindowAttributes a;
  // A window that no longer exists reports the default state, so wait_mapped(window, false) also
  // succeeds once it is destroyed.
  if (XGetWindowAttributes(display_, window, &a) == 0) return s;
  // IsViewable needs the ancestors mapped too, so a window inside a hidden frame counts as
  // unmapped.
  s.mapped = a.map_state == IsViewable;
  Window child;
  // The attributes give a position relative to the parent, which is openbox's frame; translating
  // the window's own origin gives root coordinates.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &s.x, &s.y, &child);
  s.width = a.width;
  s.height = a.height;
  return s;
}

bool DesktopSession::wait_mapped(unsigned long window, bool mapped, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  do {
    if (state(window).mapped == mapped) return true;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return false;
}

MapCounter::MapCounter(const std::string& display, unsigned long window) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return;
  XSelectInput(display_, window, StructureNotifyMask);
  // Waits until the server has handled the selection, so no map or unmap after construction is
  // missed.
  XSync(display_, False);
}

MapCounter::~MapCounter() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void MapCounter::drain(std::chrono::milliseconds period) {
  if (display_ == nullptr) return;
  const auto deadline = Clock::now() + period;
  while (Clock::now() < deadline) {
    // Empties Xlib's own queue before polling, because poll sees only the socket and not events
    // already read from it.
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MapNotify) ++maps;
      if (e.type == UnmapNotify) ++unmaps;
    }
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, 20);
  }
}

ForeignGrab::ForeignGrab(const std::string& display, const std::string& keysym, unsigned modifiers) {
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) return;
  const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
  // XGrabKey has no reply; a refusal arrives later as an error. XSync forces it in, so last_error
  // still being 0 means the grab holds.
  last_error = 0;
  XGrabKey(display_, code, modifiers, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  held_ = last_error == 0;
}

// Closing the connection makes the server release the grab.
ForeignGrab::~ForeignGrab() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace korvanta::testing
