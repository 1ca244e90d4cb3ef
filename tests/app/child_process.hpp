#pragma once
// Runs a built program as a child with an explicit environment and working
// directory, collecting its output, with a time limit.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvanta::testing {

struct ChildOptions {
  std::vector<std::string> args;           // without the program itself
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string working_dir;
  std::string stderr_file;  // RunningChild only: where standard error goes (default /dev/null)
};

struct ChildResult {
  int exit_code = -1;  // -1 when killed by a signal or timed out
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Waits at most `limit`; a child still running then is killed.
ChildResult run_child(const std::string& program, const ChildOptions& options, std::chrono::milliseconds limit);

// A child left running while the test talks to it; killed (SIGTERM, then
// SIGKILL) when the object dies.
class RunningChild {
 public:
  RunningChild(const std::string& program, const ChildOptions& options);
  ~RunningChild();
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads standard output until a line starts with the prefix; the rest of the line, or none.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds limit);
  // SIGTERM and waits; the exit code or -1.
  int stop(std::chrono::milliseconds limit);
  const std::string& out_so_far() const { return out_; }
  int pid() const { return pid_; }
  // Waits for the child to end by itself; its exit code, or none after the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

// The current environment minus the named variables, plus the given ones.
std::map<std::string, std::string> environment_without(const std::vector<std::string>& drop,
                                                       const std::map<std::string, std::string>& add = {});

}  // namespace korvanta::testing
