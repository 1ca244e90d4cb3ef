// Selection popup figures on a desktop of its own (run.sh): release of the
// mouse -> popup mapped, through the accessibility bus (a GTK entry) and
// through PRIMARY (xterm), 20 rounds each; and the hook thread's CPU over an
// idle minute and a minute of constant pointer motion.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvanta/selection/popup.hpp"
#include "shell_runner.hpp"
#include "x_probe.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace korvanta::selection::testing;

// The connection that pointer_to and button send through. bench opens it before the first round;
// until then neither may be called.
Display* g_x = nullptr;

// Coordinates are relative to the root window, and -1 means the screen the pointer is on. Without
// the flush the request could wait in Xlib's buffer, and the pauses between steps would mean
// nothing.
void pointer_to(int x, int y) {
  XTestFakeMotionEvent(g_x, -1, x, y, CurrentTime);
  XFlush(g_x);
}
// Button 1 stays pressed until the call with false, so each press needs its release.
void button(bool down) {
  XTestFakeButtonEvent(g_x, 1, down ? True : False, CurrentTime);
  XFlush(g_x);
}

// Milliseconds from the release to the popup being viewable; -1 when it never shows.
double one_round(korvanta::shell::Shell& shell, int x1, int x2, int y, bool double_click) {
  // The old popup has to be gone first, or the search after the release would find it at once and
  // report a time near zero. The wait lasts up to 100 x 20 ms, about 2 s.
  korvanta::selection::hide_selection_popup(shell);
  for (int i = 0; i < 100 && find_client(getpid(), "UTILITY"); ++i) std::this_thread::sleep_for(20ms);
  pointer_to(x1, y);
  // Longer than the double-click time, so this round's first click never
  // pairs with the last round's.
  std::this_thread::sleep_for(700ms);
  // The second press stays down here; its release is the timed one below, shared with the drag.
  if (double_click) {
    button(true);
    button(false);
    std::this_thread::sleep_for(60ms);
    button(true);
  } else {
    // The stop halfway makes the drag more than one jump. From 112 to 288 the pointer rests at
    // 200, then goes on to the end.
    button(true);
    std::this_thread::sleep_for(150ms);
    pointer_to((x1 + x2) / 2, y);
    std::this_thread::sleep_for(100ms);
    pointer_to(x2, y);
    std::this_thread::sleep_for(150ms);
  }
  // Read before the release is sent, so sending it is part of the figure.
  const auto released = Clock::now();
  button(false);
  while (Clock::now() - released < 5s) {
    // Looked up about every 2 ms, so a figure can be late by that pause plus the time of a lookup.
    if (find_client(getpid(), "UTILITY")) {
      return std::chrono::duration<double, std::milli>(Clock::now() - released).count();
    }
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

void report(const char* name, std::vector<double> ms) {
  // Rounds marked -1 are counted and then taken out, as they would otherwise sort to the front and
  // pass for the best times.
  const auto missing = std::count(ms.begin(), ms.end(), -1.0);
  ms.erase(std::remove(ms.begin(), ms.end(), -1.0), ms.end());
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("%s: the popup never showed\n", name);
    return;
  }
  // The count is of rounds that showed the popup: 20 rounds with 2 misses print 18 here and 2 in
  // the note. The note's temporary string lives until printf returns.
  std::printf("%s: release -> popup mapped, %zu rounds: median %.1f ms, worst %.1f ms, best %.1f ms%s\n", name,
              ms.size(), ms[ms.size() / 2], ms.back(), ms.front(),
              missing > 0 ? (" (" + std::to_string(missing) + " rounds without popup)").c_str() : "");
}

// CPU seconds of this process's thread with that name.
double thread_cpu(const std::string& name) {
  // This directory holds one entry for each thread of the process, named by its thread id. The
  // answer is -1 when it cannot be opened or no thread has the name.
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  double seconds = -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string got;
    std::getline(comm, got);
    // Linux keeps at most 15 characters of a thread's name, so a longer name would never match
    // here.
    if (got != name) continue;
    // Nanoseconds on the CPU, finer than the clock ticks of /stat.
    std::ifstream schedstat(base + "/schedstat");
    unsigned long long ns = 0;
    schedstat >> ns;
    seconds = static_cast<double>(ns) / 1e9;
  }
  closedir(dir);
  return seconds;
}

int bench(korvanta::shell::Shell& shell, const std::string& test_app, int rounds, int seconds) {
  g_x = XOpenDisplay(nullptr);
  if (g_x == nullptr) return 1;
  std::this_thread::sleep_for(3s);  // the popup window is created 2 s after start
  auto app = spawn({test_app});
  const std::string line = read_line(app->out, 20s);
  std::this_thread::sleep_for(500ms);
  const auto window = find_client(app->pid, "NORMAL");
  // rfind from position 0 can match at the start alone, so this asks whether the line begins with
  // that text.
  if (!window || line.rfind("places entry ", 0) != 0) {
    std::fprintf(stderr, "the test program did not start: %s\n", line.c_str());
    return 1;
  }
  const auto origin = root_geometry(*window);
  int ex = 0, ey = 0, ew = 0, eh = 0;
  std::sscanf(line.c_str(), "places entry %d %d %d %d", &ex, &ey, &ew, &eh);
  // The test program's figures are used as offsets within its window; adding the window's place on
  // the root gives the coordinates XTest needs.
  ex += origin->x;
  ey += origin->y;
  xdotool("windowactivate --sync " + std::to_string(*window));
  std::vector<double> entry;
  entry.reserve(static_cast<std::size_t>(std::max(rounds, 0)));
  // The drag runs at half height from 12 pixels inside the left edge to 12 inside the right: an
  // entry at 100, 200 wide, is dragged from 112 to 288.
  for (int i = 0; i < rounds; ++i) entry.push_back(one_round(shell, ex + 12, ex + ew - 12, ey + eh / 2, false));
  report("accessibility bus (GTK entry, drag)", entry);

  auto xterm =
      spawn({"xterm", "-geometry", "60x5+700+720", "-e", "sh", "-c", "printf 'xtermword other\\n'; sleep 600"});
  std::this_thread::sleep_for(1500ms);
  const auto term = find_client(xterm->pid, "NORMAL");
  if (!term) return 1;
  xdotool("windowactivate --sync " + std::to_string(*term));
  const auto tg = root_geometry(*term);
  std::vector<double> primary;
  primary.reserve(static_cast<std::size_t>(std::max(rounds, 0)));
  // Both x values are the same because a double click uses just the first. The point is near the
  // window's top left corner, where the first word is printed.
  for (int i = 0; i < rounds; ++i) primary.push_back(one_round(shell, tg->x + 20, tg->x + 20, tg->y + 8, true));
  report("PRIMARY (xterm, double click)", primary);
  korvanta::selection::hide_selection_popup(shell);

  // The counter runs from the thread's start, so the two measurements below are differences
  // between readings.
  const double idle_start = thread_cpu("sel-hook");
  if (idle_start < 0) {
    std::printf("no thread named sel-hook\n");
    return 1;
  }
  std::printf("hook thread CPU so far (%d + %d rounds of clicks): %.4f s\n", rounds, rounds, idle_start);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double idle = thread_cpu("sel-hook") - idle_start;
  // 0.03 s of CPU over 60 s prints as 0.05 % of a core.
  std::printf("hook thread CPU, %d s idle: %.4f s (%.4f %% of a core)\n", seconds, idle, 100.0 * idle / seconds);

  const double moving_start = thread_cpu("sel-hook");
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  long moves = 0;
  while (Clock::now() < until) {
    // x goes through 200 to 999 one pixel at a time and y through 600 to 899, one pixel every 7
    // moves, so each step puts the pointer somewhere new.
    pointer_to(200 + static_cast<int>(moves % 800), 600 + static_cast<int>((moves / 7) % 300));
    ++moves;
    std::this_thread::sleep_for(4ms);
  }
  const double moving = thread_cpu("sel-hook") - moving_start;
  std::printf("hook thread CPU, %d s of pointer motion (%ld moves): %.4f s (%.4f %% of a core)\n", seconds, moves,
              moving, 100.0 * moving / seconds);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <selection_test_app> [rounds] [seconds]\n", argv[0]);
    return 1;
  }
  const std::string app = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  return run_shell_with_watcher([&](korvanta::shell::Shell& shell) { return bench(shell, app, rounds, seconds); });
}
