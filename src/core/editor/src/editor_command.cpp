/*
 * Carries out the open_in_notepad_and_wait command: it writes the content to a temporary file,
 * launches an editor on it and polls the file until a change has settled or the attempts run out.
 * The answer is the resulting text as a JSON string, or a failure. prepare runs first and
 * schedules look, which schedules itself again until the session finishes. The steps run through
 * guarded, and the scheduled callbacks hold the shared pointer that keeps the session alive.
 */
#include "korvanta/editor/editor_command.hpp"

#include "korvanta/util/json.hpp"

namespace korvanta::editor {
namespace {

// One open edit, from the file's creation to the answer.
class EditSession : public std::enable_shared_from_this<EditSession> {
 public:
  EditSession(EditorPorts ports, std::string content, std::function<void(commands::BodyResult)> answer)
      : ports_(std::move(ports)), content_(std::move(content)), answer_(std::move(answer)) {}

  // A failure up to and including the launch ends the session through finish, which also removes
  // the file if it was created.
  void prepare() {
    auto created = create_edit_temp_file(content_, ports_.temp_dir());
    if (!created) return finish(created.failure());
    file_ = std::move(*created);
    ports_.out("Temporary file created: " + file_->path.string());
    // Recorded before the editor starts, so that a later save shows up as a newer time.
    auto recorded = get_file_metadata(file_->path);
    if (!recorded) return finish(recorded.failure());
    recorded_ = *recorded;
    ports_.out("Opening Notepad with content...");
    auto launched = launch_notepad(*ports_.launcher, file_->path);
    if (!launched) return finish(launched.failure());
    // From here the editor may hold the file: it stays after the answer, so a
    // later save there does not fail (sweep_edit_folders removes it).
    keep_file_ = true;
    ports_.out(" Waiting for user modifications...");
    schedule_look(0);
  }

 private:
  // The callback's copy of self keeps the session alive during the pause, when nothing else needs
  // to own it.
  void schedule_look(int attempt) {
    auto self = shared_from_this();
    ports_.scheduler->after(std::chrono::milliseconds(EDIT_POLL_INTERVAL_MS),
                            [self, attempt] { self->guarded([&] { self->look(attempt); }); });
  }

  void look(int attempt) {
    // Attempts count from 0, so with a maximum of 3 the last one is number 2.
    const bool last = attempt == EDIT_MAX_ATTEMPTS - 1;
    EditCheck check = read_edited_file(file_->path, recorded_, content_, ports_.reader);
    switch (check.kind) {
      case EditCheck::Kind::Modified:
        // An editor that saves in place truncates the file before it writes:
        // a look between the two reads a text the user never saved. A change
        // counts once a second look reads the same text.
        if (!last && check.text != seen_change_) {
          seen_change_ = std::move(check.text);
          break;
        }
        ports_.out("Content modified by user");
        return finish_text(check.text);
      case EditCheck::Kind::Locked:
        // Reports attempts 0, 10, 20 and so on, printed as 1, 11 and 21, to keep the output short
        // while the file stays locked.
        if (attempt % 10 == 0) {
          ports_.out("Notepad still open, waiting... (attempt " + std::to_string(attempt + 1) + ")");
        }
        break;
      case EditCheck::Kind::Unchanged:
        if (last) {
          ports_.out("\u2139\uFE0F  No modifications detected, returning original content");
          return finish_text(content_);
        }
        break;
      case EditCheck::Kind::Failed:
        // A failed check is not final: the next look tries again, and only on the last one does
        // the original content become the answer.
        ports_.err("\u26A0\uFE0F  Error checking file: " + check.text);
        if (last) return finish_text(content_);
        break;
    }
    if (!last) return schedule_look(attempt + 1);
    // Reached only when the last look found the file locked; the other outcomes have already
    // answered by then.
    ports_.out("\u23F0 Timeout reached, returning original content");
    finish_text(content_);
  }

 public:
  // Whatever goes wrong inside a step still answers, once.
  template <class Step>
  void guarded(Step&& step) {
    try {
      step();
    } catch (const std::exception& e) {
      finish(fail(std::string("Command open_in_notepad_and_wait failed: ") + e.what()));
    } catch (...) {
      finish(fail(std::string("Command open_in_notepad_and_wait failed: unknown exception")));
    }
  }

 private:
  void finish_text(const std::string& text) { finish(commands::ok_json(json::Value(text))); }

  void finish(commands::BodyResult result) {
    if (answered_) return;
    // Set before the callback runs: if answer_ throws, guarded calls finish again, and that second
    // call must not answer twice.
    answered_ = true;
    answer_(std::move(result));
    // file_ is empty when creation failed, and keep_file_ is true once the editor was launched.
    if (file_ && !keep_file_) remove_edit_file(*file_);
  }

  EditorPorts ports_;
  // Serves as the text to compare against and as the answer when no change is found.
  std::string content_;
  std::function<void(commands::BodyResult)> answer_;
  std::optional<EditFile> file_;
  FileTime recorded_;
  // The latest changed text, waiting for a second look to confirm it.
  std::optional<std::string> seen_change_;
  bool answered_ = false;
  bool keep_file_ = false;
};

}  // namespace

Result<void> launch_notepad(EditorLauncher& launcher, const std::filesystem::path& path) {
  auto launched = launcher.launch(path);
  if (!launched) return fail("Failed to open Notepad: " + launched.error());
  return {};
}

void open_in_notepad_and_wait(const EditorPorts& ports, std::string content,
                              std::function<void(commands::BodyResult)> answer) {
  auto session = std::make_shared<EditSession>(ports, std::move(content), std::move(answer));
  // The lambda owns the session until prepare has run; from there the scheduled looks take over.
  ports.scheduler->post([session] { session->guarded([&] { session->prepare(); }); });
}

void register_editor_commands(commands::Dispatcher& dispatcher, EditorPorts ports) {
  auto shared = std::make_shared<const EditorPorts>(std::move(ports));
  dispatcher.add_deferred("open_in_notepad_and_wait",
                          [shared](const commands::CallContext& call, commands::Responder responder) {
                            auto content = call.arguments().string("content");
                            // Without usable content the call is answered right here, and no
                            // session or file is created.
                            if (!content) return void(responder(content.failure()));
                            open_in_notepad_and_wait(*shared, std::move(*content),
                                                     [responder](commands::BodyResult r) { responder(std::move(r)); });
                          });
}

}  // namespace korvanta::editor
