/*
 * Drives the xclip program as a separate client of the display, so that clipboard data passes
 * between real processes. Putting and getting both go through spawn_xclip with one end of a pipe
 * as the child's standard input or output, and close the parent's copy of that end right after. A
 * put is done once the server names a new owner, a get once the output ends and xclip exits with
 * status 0. Clearing needs no xclip, just a short-lived connection.
 */
#include "xclip_feed.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace korvanta::platform::testing {
namespace {

Window current_owner(Display* d) { return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False)); }

// Starts xclip on the display with the arguments after "-selection clipboard",
// the pipe end given as its standard input (0) or output (1). 0 when it cannot start.
pid_t spawn_xclip(const std::string& display, std::vector<std::string> args, int pipe_end, int as_fd) {
  args.insert(args.begin(), {"xclip", "-selection", "clipboard"});
  // These pointers lead into the strings of args, which must therefore stay unchanged until the
  // spawn; the same holds for envp and env_strings.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child gets these two variables and nothing else of the test's environment.
  std::vector<std::string> env_strings = {"DISPLAY=" + display, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 stays open across exec, while the pipe's own descriptors, opened with
  // O_CLOEXEC, close there.
  posix_spawn_file_actions_adddup2(&actions, pipe_end, as_fd);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

}  // namespace

bool xclip_put(const std::string& display, const std::string& data, const std::string& target) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  // Noted before xclip starts, so that the owner left by an earlier put is not taken for the new
  // one.
  const Window before = current_owner(d);

  std::vector<std::string> args = {"-i"};
  if (!target.empty()) {
    args.push_back("-t");
    args.push_back(target);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    XCloseDisplay(d);
    return false;
  }
  const pid_t pid = spawn_xclip(display, std::move(args), fds[0], 0);
  close(fds[0]);
  if (pid == 0) {
    close(fds[1]);
    XCloseDisplay(d);
    std::fprintf(stderr, "cannot run xclip\n");
    return false;
  }
  std::size_t written = 0;
  // A write may take less than it was given, so each round goes on from what has been written.
  while (written < data.size()) {
    const ssize_t n = write(fds[1], data.data() + written, data.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Gives xclip the end of its input; with this end left open, the wait below could last forever.
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);  // xclip forks its server and the first process ends

  // Wait until the new owner is in place.
  bool owned = false;
  // Up to 500 looks 10 ms apart, so about 5 seconds. None means nobody owns the selection yet, and
  // the earlier window means the old owner still does.
  for (int i = 0; i < 500 && !owned; ++i) {
    const Window now = current_owner(d);
    owned = now != None && now != before;
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  if (!owned) std::fprintf(stderr, "xclip did not take the clipboard\n");
  return owned;
}

std::optional<std::string> xclip_get(const std::string& display, const std::string& target, int timeout_ms) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn_xclip(display, {"-o", "-t", target}, fds[1], 1);
  // While the parent held a write end, read() would not report the end of the output.
  close(fds[1]);
  if (pid == 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  char buffer[65536];
  for (;;) {
    // Worked out anew each round, so the limit covers the whole paste and output that trickles in
    // cannot stretch it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd fd{fds[0], POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // An xclip still waiting for an owner's answer would block waitpid, so it is killed first;
  // either way the process is reaped.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Empty output with exit status 0 is still a result: an empty string, not none.
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void clear_clipboard(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSetSelectionOwner(d, clipboard, None, CurrentTime);
  XDestroyWindow(d, w);
  // Waits until the server has handled the release, so that a connection opened next does not
  // still find the old owner.
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace korvanta::platform::testing
