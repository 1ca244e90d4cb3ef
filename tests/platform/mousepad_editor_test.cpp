// One edit with a real desktop editor: Debian's mousepad, the XDG default for
// text/plain or (fresh XDG folders, no desktop-file-utils cache) found as the
// installed text editor, started through GIO on the test X server,
// typed into with xdotool and saved with Ctrl+S, then saved once more after the
// answer; the looks run on real timers.
#include <gtest/gtest.h>
#include <signal.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "korvanta/editor/asio_scheduler.hpp"
#include "korvanta/platform/gio_editor_launcher.hpp"
#include "x11_test_support.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;

// Runs a command line of fixed words (no outside input) and returns its output.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), p)) out += buffer;
    ::pclose(p);
  }
  return out;
}

// With mousepad set as the default, and with no default at all.
class RealEditor : public ::testing::TestWithParam<bool> {};

TEST_P(RealEditor, MousepadTypedIntoAndSavedAnswersTheNewText) {
  const bool with_default = GetParam();
  if (run("command -v mousepad").empty() || run("command -v xdotool").empty()) {
    GTEST_FAIL() << "mousepad and xdotool are needed (scripts/packages/images-editor.txt)";
  }
  const std::string display = testing::test_display();
  ASSERT_FALSE(display.empty());
  const auto root = std::filesystem::temp_directory_path() / ("korvanta-mousepad-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "config");
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "tmp");
  if (with_default) {
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\ntext/plain=org.xfce.mousepad.desktop\n";
  }
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GIO_USE_VFS", "local", 1);

  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread timers([&] { io.run(); });
  editor::EditorPorts ports;
  ports.launcher = std::make_shared<GioEditorLauncher>();
  ports.scheduler = std::make_shared<editor::AsioEditScheduler>(io);
  std::promise<commands::BodyResult> answer;
  editor::open_in_notepad_and_wait(ports, "original text", [&](commands::BodyResult r) { answer.set_value(r); });

  // The user: finds the window, types at the end and saves.
  std::string window;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (window.empty() && std::chrono::steady_clock::now() < end) {
    window = run("xdotool search --name korvanta_edit_ 2>/dev/null | head -1");
    if (!window.empty() && window.back() == '\n') window.pop_back();
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(window.empty()) << "mousepad did not show the edit file";
  std::this_thread::sleep_for(500ms);
  run("xdotool windowfocus --sync " + window + " key --window " + window + " ctrl+End");
  run("xdotool type --delay 20 ' edited'");
  run("xdotool key ctrl+s");

  auto done = answer.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto result = done.get();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "\"original text edited\"");

  // The editor is still open after the answer: a second save there is kept,
  // in a file that is still the user's alone.
  std::filesystem::path edited;
  for (const auto& folder : std::filesystem::directory_iterator(root / "tmp")) {
    for (const auto& f : std::filesystem::directory_iterator(folder.path())) {
      if (f.path().extension() == ".txt") edited = f.path();
    }
  }
  ASSERT_FALSE(edited.empty()) << "the edit file is gone once the command answered";
  run("xdotool windowfocus --sync " + window + " key --window " + window + " ctrl+End");
  run("xdotool type --delay 20 ' again'");
  run("xdotool key ctrl+s");
  std::string saved;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       saved != "original text edited again" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    std::ifstream in(edited, std::ios::binary);
    saved.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    while (!saved.empty() && saved.back() == '\n') saved.pop_back();
  }
  EXPECT_EQ(saved, "original text edited again");
  EXPECT_EQ(std::filesystem::status(edited).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(edited.parent_path()).permissions(), std::filesystem::perms(0700));

  const std::string pid = run("xdotool getwindowpid " + window);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
  io.stop();
  timers.join();
  // Kept until the next start, or a day.
  editor::sweep_edit_folders(root / "tmp", std::chrono::system_clock::now() + editor::EDIT_FOLDER_LIFETIME);
  EXPECT_TRUE(std::filesystem::is_empty(root / "tmp"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

INSTANTIATE_TEST_SUITE_P(Mousepad, RealEditor, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "AsTheDefault" : "WithoutADefault";
                         });

}  // namespace
}  // namespace korvanta::platform
