/*
 * Finds windows, focus and positions through one shared Xlib connection, moves the pointer with
 * xdotool, reads selections with xclip, and starts programs whose standard output comes back
 * through a pipe. The Xlib functions hold x_mutex for their whole body, and the window_list helper
 * relies on that. Pointer and selection work runs in separate processes and takes no lock. spawn
 * returns a Child that owns the process and the pipe's read end; read_line takes that end, and the
 * destructor ends the process.
 */
#include "x_probe.hpp"

#include <X11/Xatom.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace korvanta::selection::testing {
namespace {

// Opened on the first call and kept until the process ends. Callers hold x_mutex and need a
// reachable X server, since XOpenDisplay returns null without one.
Display* display() {
  static Display* d = XOpenDisplay(nullptr);
  return d;
}
// Not recursive: a function that holds it must not call another that takes it.
std::mutex x_mutex;

// An absent property, another type or a format other than 32 gives an empty list, so callers test
// only for empty. Reads at most 4096 items.
std::vector<unsigned long> window_list(Window w, const char* property, Atom type) {
  Display* d = display();
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 4096, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib returns format 32 items as C longs, 8 bytes each on 64-bit Linux, so reading them as
      // 32-bit integers would give wrong values.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

}  // namespace

// Returns the first match in the window manager's list. Clients that do not publish their pid are
// skipped.
std::optional<unsigned long> find_client(pid_t pid, const std::string& type) {
  const std::lock_guard lock(x_mutex);
  Display* d = display();
  const Atom wanted = XInternAtom(d, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False);
  for (const unsigned long w : window_list(DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    const auto pids = window_list(w, "_NET_WM_PID", XA_CARDINAL);
    if (pids.empty() || static_cast<pid_t>(pids[0]) != pid) continue;
    const auto types = window_list(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // A window without a type property counts as NORMAL. Otherwise only its first listed type is
    // compared.
    const bool normal_default = types.empty() && type == "NORMAL";
    if (!normal_default && (types.empty() || types[0] != wanted)) continue;
    XWindowAttributes a;
    // IsViewable needs the ancestors mapped too, so a client that is listed but hidden does not
    // match.
    if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
    return w;
  }
  return std::nullopt;
}

std::optional<XRect> root_geometry(unsigned long window) {
  const std::lock_guard lock(x_mutex);
  Display* d = display();
  XWindowAttributes a;
  if (XGetWindowAttributes(d, window, &a) == 0) return std::nullopt;
  int x = 0, y = 0;
  Window child = None;
  // The attributes give a position relative to the parent, which may be the window manager's
  // frame. Translating the window's own 0,0 gives the place on the root.
  XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return XRect{x, y, a.width, a.height};
}

unsigned long active_window() {
  const std::lock_guard lock(x_mutex);
  const auto w = window_list(DefaultRootWindow(display()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return w.empty() ? 0 : w[0];
}

// Climbs from the focused window through its parents, because the focus may sit on a child of the
// window asked about.
bool input_focus_within(unsigned long window) {
  const std::lock_guard lock(x_mutex);
  Display* d = display();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  // None and PointerRoot are special values, not windows that XQueryTree could be asked about.
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, focus, &root, &parent, &children, &n) == 0) return false;
    // Only the parent is wanted, but Xlib allocates the child list as well and it has to be freed
    // on each turn.
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

namespace {
// One xdotool run per step, with pauses: GTK entries ignore a press that comes
// in the same burst as the motion that brought the pointer there.
void step(const std::string& args) {
  xdotool(args);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}
std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }
}  // namespace

// Passes through a halfway point so that the held button sees two motions: from 0,0 to 100,20 it
// goes by 50,20. The five steps take at least 1.25 s.
void drag(int x1, int y1, int x2, int y2) {
  step("mousemove " + at(x1, y1));
  step("mousedown 1");
  step("mousemove " + at((x1 + x2) / 2, y2));
  step("mousemove " + at(x2, y2));
  step("mouseup 1");
}

void click(int x, int y, int count) {
  step("mousemove " + at(x, y));
  // One xdotool run makes all the clicks, 80 ms apart, so a count of 2 arrives as a double click
  // instead of two steps with long pauses.
  step("click --repeat " + std::to_string(count) + " --delay 80 1");
}

// The time limit keeps an owner that does not answer from blocking the test. A failing exit status
// gives none even if some bytes arrived, while an empty selection read successfully gives "".
std::optional<std::string> read_selection(const std::string& selection) {
  FILE* p = popen(("timeout 5 xclip -o -selection " + selection + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf{};
  while (true) {
    const size_t n = fread(buf.data(), 1, buf.size(), p);
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

Child::~Child() {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    // Reaps the child so no zombie stays behind. This blocks until the program has really ended.
    waitpid(pid, nullptr, 0);
  }
  if (out >= 0) close(out);
}

// Never returns null: a failed start shows as pid -1, so callers check that.
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv) {
  auto child = std::make_unique<Child>();
  int fds[2];
  if (pipe(fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the caller's strings, which outlive the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&child->pid, args[0], &actions, nullptr, args.data(), environ) != 0) child->pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or read_line would not see the end of the output when
  // the child exits.
  close(fds[1]);
  child->out = fds[0];
  return child;
}

// Reads one byte at a time so that nothing after the newline is consumed and the next call starts
// on the next line. At the limit or the end of the output it returns what has arrived so far. A
// poll may overrun the limit by up to 100 ms.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

}  // namespace korvanta::selection::testing
