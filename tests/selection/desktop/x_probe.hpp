#pragma once
// What the desktop tests read from the X server and do with the pointer.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::selection::testing {

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A managed, viewable top-level window of the process of that pid whose window
// type is _NET_WM_WINDOW_TYPE_<type> (e.g. "UTILITY", "NORMAL").
std::optional<unsigned long> find_client(pid_t pid, const std::string& type);
// Root position and size of a window as the server has it.
std::optional<XRect> root_geometry(unsigned long window);
// _NET_ACTIVE_WINDOW of the root.
unsigned long active_window();
// Whether the window with the input focus is the window or inside it.
bool input_focus_within(unsigned long window);

// Runs xdotool with the arguments (a shell word list); true on success.
bool xdotool(const std::string& args);
void drag(int x1, int y1, int x2, int y2);
void click(int x, int y, int count = 1);
// xclip -o -selection <selection>, or none when nothing can be read.
std::optional<std::string> read_selection(const std::string& selection);

// A program we started, its standard output readable; ended when destroyed.
struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child();
};
std::unique_ptr<Child> spawn(const std::vector<std::string>& argv);
// One line of the child's output, without the newline ("" after the limit).
std::string read_line(int fd, std::chrono::milliseconds limit);

}  // namespace korvanta::selection::testing
