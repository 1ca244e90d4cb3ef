// The written entry as the desktop starts it: `gio launch` reads it the way a
// session's autostart does and must run our program with exactly --autostart,
// whatever characters the program's folder holds.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../commands/temp_dir.hpp"
#include "korvanta/autostart/xdg_autostart.hpp"

extern char** environ;

namespace korvanta::autostart {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::read_whole_file;

// Runs a program with the environment plus one variable; its exit code, or -1
// when it did not end within 30 s.
int run(const std::vector<std::string>& argv, const std::string& extra_env) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(extra_env.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  const auto deadline = Clock::now() + 30s;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Stands in for the program: records its own path and its arguments, one a
// line, then moves the record into place in one step.
constexpr const char* kRecorder =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$0\" \"$#\" \"$@\" > \"$KORVANTA_ARGV_RECORD.tmp\"\n"
    "mv \"$KORVANTA_ARGV_RECORD.tmp\" \"$KORVANTA_ARGV_RECORD\"\n";

struct FolderCase {
  const char* name;
  const char* folder;
};

TEST(AutostartLaunchTest, TheDesktopStartsTheProgramWithExactlyTheLaunchFlag) {
  const std::vector<FolderCase> cases = {
      {"space", "my apps"},
      {"double quote", "a\"b"},
      {"dollar", "$HOME"},
      {"backtick", "a`id`b"},
      {"backslash", "a\\b"},
      {"e acute", "caf\xC3\xA9"},
      {"all of them", "my \"$apps\" `x` a\\b caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path program = dir.path() / c.folder / "korvanta";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << kRecorder;
    fs::permissions(program, fs::perms::owner_all);

    XdgAutostart entry(program.string(), dir.path() / "config", {});
    ASSERT_TRUE(entry.enable().ok());
    const fs::path record = dir.path() / "argv";
    ASSERT_EQ(run({"/usr/bin/gio", "launch", entry.entry_path().string()}, "KORVANTA_ARGV_RECORD=" + record.string()),
              0)
        << read_whole_file(entry.entry_path());

    const auto deadline = Clock::now() + 10s;
    while (!fs::exists(record) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_whole_file(record), program.string() + "\n1\n--autostart\n") << read_whole_file(entry.entry_path());
  }
}

// Under the run script the entry starts the script again, told which program to
// run and where the data is: every argument arrives as it was, then --autostart.
TEST(AutostartLaunchTest, TheDesktopStartsALauncherWithItsArgumentsThenTheLaunchFlag) {
  testing::TempDir dir;
  const fs::path launcher = dir.path() / "my \"src\" $x" / "scripts" / "run.sh";
  fs::create_directories(launcher.parent_path());
  std::ofstream(launcher) << kRecorder;
  fs::permissions(launcher, fs::perms::owner_all);
  const std::vector<std::string> command = {launcher.string(), "--program", "/opt/a `id` b\\c 100%/korvanta",
                                            "--data", "/home/caf\xC3\xA9/.local/share/korvanta", ""};

  XdgAutostart entry(command, dir.path() / "config", {});
  ASSERT_TRUE(entry.enable().ok());
  const fs::path record = dir.path() / "argv";
  ASSERT_EQ(run({"/usr/bin/gio", "launch", entry.entry_path().string()}, "KORVANTA_ARGV_RECORD=" + record.string()), 0)
      << read_whole_file(entry.entry_path());
  const auto deadline = Clock::now() + 10s;
  while (!fs::exists(record) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::string expected = launcher.string() + "\n" + std::to_string(command.size()) + "\n";
  for (std::size_t i = 1; i < command.size(); ++i) expected += command[i] + "\n";
  expected += "--autostart\n";
  EXPECT_EQ(read_whole_file(record), expected) << read_whole_file(entry.entry_path());
}

}  // namespace
}  // namespace korvanta::autostart
