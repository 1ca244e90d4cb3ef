#pragma once
// open_in_notepad_and_wait: writes the clip's text to an edit file, starts the
// desktop's text editor on it and looks at the file every 200 ms, up to 300
// times, answering the saved change or else the unedited text. It never waits
// for the editor to exit (single-instance editors hand the file over and exit
// at once). The looks run on timers, so an open edit holds no command thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/editor/edit_file.hpp"
#include "korvanta/util/console.hpp"

namespace korvanta::editor {

inline constexpr int EDIT_MAX_ATTEMPTS = 300;
inline constexpr int EDIT_POLL_INTERVAL_MS = 200;

// Starts the user's text editor on a file and returns without waiting for it;
// the error is the reason the editor could not be started.
class EditorLauncher {
 public:
  virtual ~EditorLauncher() = default;
  virtual Result<void> launch(const std::filesystem::path& path) = 0;
};

// Runs work later, off the event loop: at once, or after a pause.
class EditScheduler {
 public:
  virtual ~EditScheduler() = default;
  virtual void post(std::function<void()> work) = 0;
  virtual void after(std::chrono::milliseconds pause, std::function<void()> work) = 0;
};

struct EditorPorts {
  std::shared_ptr<EditorLauncher> launcher;
  std::shared_ptr<EditScheduler> scheduler;
  std::function<std::filesystem::path()> temp_dir = system_temp_dir;
  FileReader reader = read_whole_file;
  // Console lines: standard output and standard error.
  std::function<void(std::string_view)> out = [](std::string_view line) { console::out(line); };
  std::function<void(std::string_view)> err = [](std::string_view line) { console::err(line); };
};

// "Failed to open Notepad: {}" when the launcher fails.
Result<void> launch_notepad(EditorLauncher& launcher, const std::filesystem::path& path);

// The whole command; answer is called exactly once. Once the editor was started
// the edit file stays for later saves (sweep_edit_folders), else it is gone.
void open_in_notepad_and_wait(const EditorPorts& ports, std::string content,
                              std::function<void(commands::BodyResult)> answer);

void register_editor_commands(commands::Dispatcher& dispatcher, EditorPorts ports);

}  // namespace korvanta::editor
