// Installing over a program that is running, and over one in a folder the
// user cannot write.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_feed_fixture.hpp"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace korvanta::update::testing {
namespace {

// Printed before installing begins, so the successful and the failing run are both expected to
// start with these lines.
const std::vector<std::string> kOffered = {"🔄 Silent update available: 0.1.0 → 0.2.0", "✅ Update downloaded silently"};

class InstallTest : public UpdateFeedTest {
 protected:
  // Size and signature come from the same bytes that /pkg serves, so the package matches its
  // manifest and the outcome depends on the install step.
  void publish(const std::string& package) {
    server_->set_route("/manifest.json", Route{.status = 200,
                                               .body = manifest_json("0.2.0", server_->url("/pkg"), package.size(),
                                                                     ours_->sign(package, "version:0.2.0")),
                                               .location = {},
                                               .mode = Route::Mode::whole});
    server_->set_route("/pkg", Route{.status = 200, .body = package, .location = {}, .mode = Route::Mode::whole});
  }
};

TEST_F(InstallTest, RunningProgramKeepsRunningAndTheNextLaunchRunsTheNewFile) {
  // sleep serves as the old program because it stays alive during the update; true is the new one
  // because it exits with 0, even when given --version.
  write_file(target_, read_whole_file("/usr/bin/sleep"));
  std::filesystem::permissions(target_, static_cast<std::filesystem::perms>(kTargetMode));
  const std::string package = read_whole_file("/usr/bin/true");
  publish(package);

  pid_t pid = -1;
  std::string path = target_.string();
  char arg[] = "60";
  char* argv[] = {path.data(), arg, nullptr};
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);

  const ToolRun run = run_update();

  // The checks from here on are EXPECTs, so a failed one still reaches the kill and waitpid that
  // remove the child.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, (std::vector<std::string>{kOffered[0], kOffered[1],
                                               "✅ Update installed silently. App will restart on next launch."}));
  EXPECT_TRUE(run.err.empty()) << ::testing::PrintToString(run.err);
  int status = 0;
  // With WNOHANG, 0 means the child has not exited; its pid would mean it had.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the old program still runs";
  std::error_code ec;
  // Linux adds (deleted) to this link when the running file has lost its name. Overwriting in
  // place would leave the path as it was, so the suffix shows that the target was replaced.
  const auto running = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  EXPECT_TRUE(running.ends_with(" (deleted)")) << running;

  const FileState after = state_of(target_);
  EXPECT_EQ(after.bytes, package);
  EXPECT_EQ(after.mode, kTargetMode);
  // No temporary file may be left beside the program.
  EXPECT_EQ(names_in(target_dir_.path()), std::vector<std::string>{"korvanta"});
  EXPECT_EQ(std::system((target_.string() + " --version >/dev/null").c_str()), 0) << "the new file runs";

  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

TEST_F(InstallTest, FolderTheUserCannotWriteFailsAndChangesNothing) {
  publish(package_);
  // Root writes anyway, so as root the update runs as an unprivileged user.
  std::string user;
  if (::geteuid() == 0) {
    user = "nobody";
  } else {
    // Replacing a file by name needs write permission on its folder; 0555 removes that while still
    // allowing listing and access.
    std::filesystem::permissions(target_dir_.path(), std::filesystem::perms(0555));
  }
  const FileState before = state_of(target_);

  const ToolRun run = run_update({}, user);

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, kOffered);
  EXPECT_EQ(run.err, std::vector<std::string>{"Silent auto-update failed: could not install the update: cannot "
                                              "write in " +
                                              target_dir_.path().string() + ": Permission denied"});
  const FileState after = state_of(target_);
  EXPECT_EQ(after.bytes, before.bytes);
  // Equal bytes alone would miss a swap for an identical copy; the inode would change.
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mode, before.mode);
  EXPECT_EQ(names_in(target_dir_.path()), std::vector<std::string>{"korvanta"});
}

}  // namespace
}  // namespace korvanta::update::testing
