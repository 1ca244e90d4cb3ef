/*
 * Starts other programs for the tests and collects their output and exit codes. run_child handles
 * a program that ends by itself: it reads both output streams to their end, then reaps the
 * process, all under one time limit. RunningChild is for a program that keeps running: a test
 * waits for a line of its output, then for its exit, or stops it with a signal. Both rest on
 * spawn, which connects the pipes and passes on only the environment it is given. Once a child is
 * reaped, its pid is reset so that no later call signals or waits for it.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvanta::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A pid of -1 means that nothing was started. Otherwise the caller owns both descriptors and must
// close them and reap the process.
struct Spawned {
  int pid = -1;
  int out = -1;
  int err = -1;
};

Spawned spawn(const std::string& program, const ChildOptions& o, bool pipe_stderr) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the pipe ends themselves out of started programs; the copies made by dup2
  // below stay open. A write end left open elsewhere would delay the end of file the readers wait
  // for.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (pipe_stderr) {
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  } else {
    const std::string target = o.stderr_file.empty() ? std::string("/dev/null") : o.stderr_file;
    posix_spawn_file_actions_addopen(&fa, 2, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The actions run in the order added, so a relative stderr_file is still opened from the
  // caller's folder, before this change.
  if (!o.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.working_dir.c_str());

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  // These pointers lead into argv_s, which must not change any more until the program is started.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  // The child gets exactly these variables and inherits none; environment_without builds a map
  // from the current ones.
  for (const auto& [k, v] : o.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return {};
  }
  return Spawned{pid, out_pipe[0], err_pipe[0]};
}

// Reads what is available from the open descriptors until both close or the deadline passes.
void drain(int& out_fd, int& err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
  char buf[4096];
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left));
    // Nothing ready or an interrupted wait: the loop goes back to check the deadline.
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      // poll skips negative descriptors, so a stream that has closed can stay in the array while
      // the other is read.
      if (fd < 0 || fds[i].revents == 0) continue;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(r));
      } else {
        ::close(fd);
        fd = -1;
      }
    }
  }
}

// Polls every 10 ms until the process ends or the deadline passes, and then kills and reaps it.
// The result is -1 both after that and when a signal ended the process; only timed_out tells the
// two apart.
int wait_exit(int pid, Clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    const int r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (Clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10'000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildResult run_child(const std::string& program, const ChildOptions& options, std::chrono::milliseconds limit) {
  ChildResult result;
  Spawned s = spawn(program, options, true);
  if (s.pid <= 0) {
    result.err = "could not start " + program;
    return result;
  }
  const auto deadline = Clock::now() + limit;
  // Reads before waiting, since a child that fills a pipe nobody empties would block and never
  // exit. The wait below shares the deadline, so the limit covers both steps together.
  drain(s.out, s.err, result.out, result.err, deadline);
  if (s.out >= 0) ::close(s.out);
  if (s.err >= 0) ::close(s.err);
  result.exit_code = wait_exit(s.pid, deadline, result.timed_out);
  return result;
}

RunningChild::RunningChild(const std::string& program, const ChildOptions& options) {
  Spawned s = spawn(program, options, false);
  pid_ = s.pid;
  out_fd_ = s.out;
  if (s.err >= 0) ::close(s.err);  // standard error went to a file
}

RunningChild::~RunningChild() { (void)stop(std::chrono::seconds(10)); }

// Returns the rest of the first whole line that begins with prefix: for "port=" the line
// "port=8080" gives "8080". Each call searches from the start of all output so far, so lines are
// not used up and an earlier one can be found again.
std::optional<std::string> RunningChild::wait_for_line(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    std::size_t start = 0;
    for (;;) {
      const auto nl = out_.find('\n', start);
      if (nl == std::string::npos) break;
      const std::string line = out_.substr(start, nl - start);
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      start = nl + 1;
    }
    // The output has ended and holds no match. Text after the last line break does not count as a
    // line.
    if (out_fd_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_fd_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t r = ::read(out_fd_, buf, sizeof buf);
    if (r <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    out_.append(buf, static_cast<std::size_t>(r));
  }
}

// Only waits: when the limit passes, the process keeps running and the caller may try again or
// call stop.
std::optional<int> RunningChild::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // The process is reaped and the system may reuse its number, so a later stop must not signal
      // it.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Asks with SIGTERM first and leaves the forced kill to wait_exit if the limit runs out. A second
// call finds no pid and returns -1, so the destructor may follow an explicit stop.
int RunningChild::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  bool timed_out = false;
  const int code = wait_exit(pid_, Clock::now() + limit, timed_out);
  pid_ = -1;
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  return code;
}

std::map<std::string, std::string> environment_without(const std::vector<std::string>& drop,
                                                       const std::map<std::string, std::string>& add) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv(*e);
    // Splits at the first equals sign, so "A=b=c" becomes the name A with the value "b=c".
    const auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Removes before adding, so a name in both lists ends up with the added value.
  for (const auto& d : drop) env.erase(d);
  for (const auto& [k, v] : add) env[k] = v;
  return env;
}

}  // namespace korvanta::testing
