// The editor command with the real GIO lookup and launch: a scripted editor is
// the XDG default for text/plain in temporary XDG folders (nothing of the
// machine's own desktop is seen). The script plays the user, logs its argv,
// the modes it saw and whether a descriptor of ours reached it; the looks are
// stepped by hand, so 300 of them take no minute.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../editor/editor_fakes.hpp"
#include "korvanta/platform/gio_editor_launcher.hpp"
#include "korvanta/util/env.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::platform {
namespace {

using namespace std::chrono_literals;
using editor::testing::Lines;
using editor::testing::ManualScheduler;

constexpr int kProbeFd = 47;  // left open without close-on-exec; the editor must not get it

const char* const kScript = R"SH(#!/bin/sh
log="$KORVANTA_EDITOR_LOG"
{
  echo "argc=$#"
  for a in "$@"; do echo "arg=$a"; done
  echo "filemode=$(stat -c %a "$1")"
  echo "dirmode=$(stat -c %a "$(dirname "$1")")"
  if [ -e /proc/$$/fd/47 ]; then echo "fd47=open"; else echo "fd47=closed"; fi
  echo "own=${KORVANTA_OWN_LIBRARY_PROBE-unset}"
  echo "umask=$(umask)"
  # SIGINT and SIGTERM (bits 1 and 14): blocked, ignored (what survives an exec).
  stop="stopsignals="
  for m in $(awk '/^Sig(Blk|Ign):/ { print substr($2, 13, 4) }' /proc/$$/status); do
    stop="$stop$(( 0x$m & 16386 ))."
  done
  echo "$stop"
} > "$log.tmp"
sleep 0.05
case "$KORVANTA_EDITOR_PLAN" in
  change) printf 'edited text  \n' > "$1" ;;
  blank) printf '  original text \n\n' > "$1" ;;
  empty) : > "$1" ;;
  bom) printf '\357\273\277edited' > "$1" ;;
  utf16) printf '\377\376h\000i\000' > "$1" ;;
  rename) printf 'renamed save' > "$1.new" && mv "$1.new" "$1" ;;
esac
mv "$log.tmp" "$log"
)SH";

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Temporary XDG folders; with_default makes the script the text/plain default.
class ScriptedDesktop {
 public:
  explicit ScriptedDesktop(bool with_default, bool editor_exists = true) {
    root_ = std::filesystem::temp_directory_path() /
            ("korvanta-gio-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto script = root_ / "bin" / "fake-editor";
    write_file(script, kScript);
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    write_file(root_ / "data/applications/korvanta-test-editor.desktop",
               "[Desktop Entry]\nType=Application\nName=Korvanta Test Editor\nExec=" +
                   (editor_exists ? script.string() : (root_ / "bin/missing-editor").string()) +
                   " %f\nMimeType=text/plain;\n");
    if (with_default) {
      write_file(root_ / "config/mimeapps.list", "[Default Applications]\ntext/plain=korvanta-test-editor.desktop\n");
    }
    std::filesystem::create_directories(root_ / "sysdata");
    std::filesystem::create_directories(root_ / "sysconfig");
    std::filesystem::create_directories(root_ / "home");
    tmp_ = root_ / "tmp dir; with \"quotes\"";
    std::filesystem::create_directories(tmp_);
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CONFIG_HOME", root_ / "config");
    set("XDG_DATA_DIRS", root_ / "sysdata");
    set("XDG_CONFIG_DIRS", root_ / "sysconfig");
    set("HOME", root_ / "home");
    set("TMPDIR", tmp_);
    set("GIO_USE_VFS", "local");
    set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  ~ScriptedDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& tmp() const { return tmp_; }
  std::filesystem::path script() const { return root_ / "bin" / "fake-editor"; }
  // A program entry installed for the whole system (no desktop-file-utils cache beside it).
  void install(const std::string& name, const std::string& entry) const {
    write_file(root_ / "sysdata/applications" / name, entry);
  }
  // Only the entries installed above are known then.
  void forget_own_editor() const { std::filesystem::remove(root_ / "data/applications/korvanta-test-editor.desktop"); }
  std::filesystem::path log(const std::string& name) const { return root_ / ("log-" + name); }

 private:
  void set(const std::string& name, const std::filesystem::path& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::filesystem::path root_;
  std::filesystem::path tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Children of this process that have ended but were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    if (parent == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

struct Outcome {
  std::optional<commands::BodyResult> answer;
  int answers = 0;
  Lines lines;
};

// Runs one edit to its answer; the looks start once the script has finished.
void run_edit(const ScriptedDesktop& desktop, const std::string& content, const std::filesystem::path& log,
              Outcome& out) {
  auto scheduler = std::make_shared<ManualScheduler>();
  editor::EditorPorts ports =
      editor::testing::fake_ports(std::make_shared<GioEditorLauncher>(), scheduler, out.lines, desktop.tmp());
  ports.temp_dir = editor::system_temp_dir;  // the real one: $TMPDIR
  editor::open_in_notepad_and_wait(ports, content, [&out](commands::BodyResult r) {
    ++out.answers;
    out.answer = std::move(r);
  });
  scheduler->run_one();  // create, launch
  if (out.answers == 0) {
    EXPECT_TRUE(wait_for_file(log)) << "the scripted editor did not run";
  }
  scheduler->run_all();
}

TEST(GioEditor, ScriptedEditorAsTheXdgDefault) {
  struct Case {
    const char* plan;
    std::string answer;  // the JSON text
    std::string last_line;
  };
  const std::string original = "original text";
  const std::vector<Case> cases{
      {.plan = "change", .answer = "\"edited text  \\n\"", .last_line = "out: Content modified by user"},
      {.plan = "blank",
       .answer = "\"original text\"",
       .last_line = "out: \u2139\uFE0F  No modifications detected, returning original content"},
      {.plan = "none",
       .answer = "\"original text\"",
       .last_line = "out: \u2139\uFE0F  No modifications detected, returning original content"},
      {.plan = "empty", .answer = "\"\"", .last_line = "out: Content modified by user"},
      {.plan = "bom", .answer = "\"\uFEFFedited\"", .last_line = "out: Content modified by user"},
      {.plan = "utf16",
       .answer = "\"original text\"",
       .last_line = "err: \u26A0\uFE0F  Error checking file: Failed to read file: stream did not contain valid UTF-8"},
      {.plan = "rename", .answer = "\"renamed save\"", .last_line = "out: Content modified by user"},
  };
  ScriptedDesktop desktop(true);
  // A descriptor of ours that is not close-on-exec: the editor must not inherit it.
  const int probe = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::dup2(probe, kProbeFd), kProbeFd);
  ::close(probe);
  // A variable set for our own libraries: the editor must not see it.
  env::set_for_own_libraries("KORVANTA_OWN_LIBRARY_PROBE", "1");
  // The program keeps its own files private; the editor gets the user's umask back.
  const mode_t before = ::umask(022);
  files::keep_new_files_private();
  // The program catches SIGTERM and SIGINT itself: the editor gets their default action.
  struct sigaction caught {}, term_before {}, int_before {};
  caught.sa_handler = [](int) {};
  sigemptyset(&caught.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &caught, &term_before), 0);
  ASSERT_EQ(::sigaction(SIGINT, &caught, &int_before), 0);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    const auto log = desktop.log(c.plan);
    ::setenv("KORVANTA_EDITOR_LOG", log.c_str(), 1);
    ::setenv("KORVANTA_EDITOR_PLAN", c.plan, 1);
    Outcome out;
    run_edit(desktop, original, log, out);
    ASSERT_EQ(out.answers, 1);
    ASSERT_TRUE(out.answer->ok()) << out.answer->error();
    EXPECT_EQ(**out.answer, c.answer);
    EXPECT_EQ(out.lines.lines.back(), c.last_line);

    // Argv is exactly the path (TMPDIR holds a space and ";"); the modes while waiting.
    ASSERT_GE(out.lines.lines.size(), 1u);
    const std::string created = out.lines.lines[0];
    const std::string prefix = "out: Temporary file created: ";
    ASSERT_TRUE(created.starts_with(prefix));
    const std::filesystem::path path = created.substr(prefix.size());
    EXPECT_EQ(path.parent_path().parent_path(), desktop.tmp());
    auto logged = text::read_file(log);
    ASSERT_TRUE(logged.ok());
    EXPECT_EQ(*logged, "argc=1\narg=" + path.string() +
                           "\nfilemode=600\ndirmode=700\nfd47=closed\nown=unset\numask=0022\nstopsignals=0.0.\n");
    // Kept once answered, for a later save in the editor.
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  ::umask(before);
  ::sigaction(SIGTERM, &term_before, nullptr);
  ::sigaction(SIGINT, &int_before, nullptr);
  ::close(kProbeFd);
  // Until the next start, or a day.
  EXPECT_EQ(editor::sweep_edit_folders(desktop.tmp(), std::chrono::system_clock::now() + editor::EDIT_FOLDER_LIFETIME),
            cases.size());
  EXPECT_TRUE(std::filesystem::is_empty(desktop.tmp()));
  std::this_thread::sleep_for(200ms);  // every script has ended by now
  EXPECT_EQ(zombie_children(), 0);
}

TEST(GioEditor, NoDefaultEditorIsAnOpenError) {
  ScriptedDesktop desktop(false);
  // No mimeapps.list default, and the only text editor known is ours: remove it too.
  std::filesystem::remove(std::filesystem::path(std::getenv("XDG_DATA_HOME")) /
                          "applications/korvanta-test-editor.desktop");
  Outcome out;
  run_edit(desktop, "x", desktop.log("nodefault"), out);
  ASSERT_EQ(out.answers, 1);
  ASSERT_FALSE(out.answer->ok());
  EXPECT_TRUE(out.answer->error().starts_with("Failed to open Notepad: no application is set to open text files"))
      << out.answer->error();
  EXPECT_TRUE(std::filesystem::is_empty(desktop.tmp()));
}

// No default for text/plain and GIO's lists for the type empty: an installed
// program declaring text/plain is started, a windowed text editor first. Each
// case runs in a process of its own (GIO keeps what it read of the folders).
struct InstalledCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> entries;  // file name, lines after Exec=<script> %f
  std::string started;                                       // the argv after the file: which entry ran
};
void PrintTo(const InstalledCase& c, std::ostream* os) { *os << c.name; }

class InstalledEditor : public ::testing::TestWithParam<InstalledCase> {};

TEST_P(InstalledEditor, WithoutADefaultAnInstalledProgramForTextIsStarted) {
  const auto& c = GetParam();
  ScriptedDesktop desktop(false);
  desktop.forget_own_editor();
  for (const auto& [file, rest] : c.entries) {
    desktop.install(
        file, "[Desktop Entry]\nType=Application\nName=" + file + "\nExec=" + desktop.script().string() + " %f" + rest);
  }
  const auto log = desktop.log(c.name);
  ::setenv("KORVANTA_EDITOR_LOG", log.c_str(), 1);
  ::setenv("KORVANTA_EDITOR_PLAN", "change", 1);
  Outcome out;
  run_edit(desktop, "original text", log, out);
  ASSERT_EQ(out.answers, 1);
  ASSERT_TRUE(out.answer->ok()) << out.answer->error();
  EXPECT_EQ(**out.answer, "\"edited text  \\n\"");
  auto logged = text::read_file(log);
  ASSERT_TRUE(logged.ok());
  const std::string argc = c.started.empty() ? "argc=1\n" : "argc=2\n";
  EXPECT_TRUE(logged->starts_with(argc)) << *logged;
  if (!c.started.empty()) {
    EXPECT_NE(logged->find("\narg=" + c.started + "\n"), std::string::npos) << *logged;
  }
}

INSTANTIATE_TEST_SUITE_P(
    GioEditor, InstalledEditor,
    ::testing::Values(
        InstalledCase{"editor", {{"editor.desktop", "\nMimeType=text/plain;\nCategories=Utility;TextEditor;\n"}}, ""},
        InstalledCase{"reader",
                      {{"reader.desktop", " --reader\nMimeType=text/html;text/plain;\nCategories=Office;\n"}},
                      "--reader"},
        InstalledCase{"editor_before_reader",
                      {{"a-reader.desktop", " --reader\nMimeType=text/plain;\nCategories=Office;\n"},
                       {"z-editor.desktop", "\nMimeType=text/plain;\nCategories=TextEditor;\n"}},
                      ""},
        InstalledCase{
            "windowed_before_terminal",
            {{"z-terminal.desktop", " --terminal\nMimeType=text/plain;\nCategories=TextEditor;\nTerminal=true\n"},
             {"a-windowed.desktop", "\nMimeType=text/plain;\nCategories=TextEditor;\nNoDisplay=true\n"}},
            ""}),
    [](const ::testing::TestParamInfo<InstalledCase>& p) { return std::string(p.param.name); });

TEST(GioEditor, MissingEditorProgramIsAnOpenErrorWithTheReason) {
  ScriptedDesktop desktop(true, false);
  Outcome out;
  run_edit(desktop, "x", desktop.log("missing"), out);
  ASSERT_EQ(out.answers, 1);
  ASSERT_FALSE(out.answer->ok());
  EXPECT_TRUE(out.answer->error().starts_with("Failed to open Notepad: ")) << out.answer->error();
  EXPECT_GT(out.answer->error().size(), std::string("Failed to open Notepad: ").size());
  std::printf("    %s\n", out.answer->error().c_str());
  EXPECT_TRUE(std::filesystem::is_empty(desktop.tmp()));
}

}  // namespace
}  // namespace korvanta::platform
