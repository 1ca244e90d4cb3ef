// Every window's page runs in one shared web process: a second or third
// window adds none, and the one that serves "main" serves them all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "korvanta/host/app_handle.hpp"
#include "shell_harness.hpp"

namespace korvanta::shell::testing {
namespace {

std::string read_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// WebKit's web processes below this process (also under a sandbox helper).
void collect_web_processes(pid_t pid, std::set<pid_t>& out) {
  const std::filesystem::path task_dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(task_dir, ec)) {
    std::ifstream children(task.path() / "children");
    pid_t child = 0;
    while (children >> child) {
      // The kernel keeps 15 characters of a command name.
      if (read_line("/proc/" + std::to_string(child) + "/comm") == "WebKitWebProces") out.insert(child);
      collect_web_processes(child, out);
    }
  }
}

std::set<pid_t> web_processes() {
  std::set<pid_t> found;
  collect_web_processes(getpid(), found);
  return found;
}

host::WindowOptions extra_window(const std::string& label, const std::string& url) {
  host::WindowOptions o;
  o.label = label;
  o.url = url;
  o.title = label;
  o.width = 350;
  o.height = 300;
  o.visible = true;
  o.focus = false;
  return o;
}

TEST(WebProcess, SettingsAndPopupWindowsShareTheMainWindowsProcess) {
  wait_for_page("main");
  const std::set<pid_t> before = web_processes();
  ASSERT_EQ(before.size(), 1u) << "the main window alone should run one web process";

  const std::string settings = "web_process_settings", popup = "web_process_popup";
  on_main([&] {
    ASSERT_TRUE(shell().create_window(extra_window(settings, "index.html#/settings")).ok());
    ASSERT_TRUE(shell().create_window(extra_window(popup, "index.html")).ok());
  });
  wait_for_page(settings);
  wait_for_page(popup);
  EXPECT_EQ(web_processes(), before) << "a new window started a web process of its own";

  // A window made after the first one is gone still joins the shared process.
  on_main([&] { ASSERT_TRUE(shell().destroy_window(settings).ok()); });
  on_main([&] { ASSERT_TRUE(shell().create_window(extra_window(settings, "index.html#/settings")).ok()); });
  wait_for_page(settings);
  EXPECT_EQ(web_processes(), before);

  on_main([&] {
    EXPECT_TRUE(shell().destroy_window(settings).ok());
    EXPECT_TRUE(shell().destroy_window(popup).ok());
  });
}

}  // namespace
}  // namespace korvanta::shell::testing
