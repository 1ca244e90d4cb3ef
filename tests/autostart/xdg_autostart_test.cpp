// The XDG autostart entry: its exact text, enabling, disabling, shadowing.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "../commands/temp_dir.hpp"
#include "korvanta/autostart/autostart.hpp"
#include "korvanta/autostart/xdg_autostart.hpp"

namespace korvanta::autostart {
namespace {

namespace fs = std::filesystem;
using testing::read_whole_file;
using testing::TempDir;

// The parent folders are created first because an ofstream does not make them itself. The unnamed
// stream is destroyed at the end of its statement, so the text is on disk when the helper returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The entry's answer; an error fails the test.
bool enabled(LaunchAtLogin& e) {
  auto r = e.is_enabled();
  EXPECT_TRUE(r.ok()) << r.error();
  // An error has already failed the test above; the short circuit keeps *r from being read on a
  // failed result, and the caller gets false.
  return r.ok() && *r;
}
// Lets a test pass a temporary such as entry(). Inside the body e is an lvalue, so the call picks
// the overload above and does not recurse.
bool enabled(LaunchAtLogin&& e) { return enabled(e); }

// A raw program path and the complete Exec value it must turn into, flag included.
struct ExecCase {
  const char* name;
  std::string path;
  std::string exec;
};

// Two layers of escaping are checked together. Quoting puts a backslash before a double quote,
// dollar, backtick or backslash; string escaping then doubles every backslash. So a"b becomes a\"b
// and then a\\"b, and a single backslash ends up as four. A percent sign is doubled because a lone
// one starts a field code. A line break becomes the two characters \n, which keeps the value on
// one line.
TEST(AutostartExecTest, QuotedThenStringEscaped) {
  const std::vector<ExecCase> cases = {
      {.name = "plain", .path = "/usr/bin/korvanta", .exec = R"("/usr/bin/korvanta" --autostart)"},
      {.name = "space", .path = "/opt/my apps/korvanta", .exec = R"("/opt/my apps/korvanta" --autostart)"},
      {.name = "double quote", .path = "/opt/a\"b/korvanta", .exec = R"("/opt/a\\"b/korvanta" --autostart)"},
      {.name = "dollar", .path = "/opt/$HOME/korvanta", .exec = R"("/opt/\\$HOME/korvanta" --autostart)"},
      {.name = "backtick", .path = "/opt/a`b/korvanta", .exec = R"("/opt/a\\`b/korvanta" --autostart)"},
      {.name = "backslash", .path = "/opt/a\\b/korvanta", .exec = R"("/opt/a\\\\b/korvanta" --autostart)"},
      {.name = "percent", .path = "/opt/100%/korvanta", .exec = R"("/opt/100%%/korvanta" --autostart)"},
      {.name = "e acute", .path = "/opt/caf\xC3\xA9/korvanta", .exec = "\"/opt/caf\xC3\xA9/korvanta\" --autostart"},
      {.name = "newline", .path = "/opt/a\nb/korvanta", .exec = R"("/opt/a\nb/korvanta" --autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto exec = autostart_exec_value(c.path);
    // ASSERT rather than EXPECT, since the next line reads the value, which exists only on
    // success.
    ASSERT_TRUE(exec.ok()) << exec.error();
    EXPECT_EQ(*exec, c.exec);
  }
}

// The list form quotes each item, plain options such as --program included, and appends
// --autostart unquoted. The empty last item has to appear as "" or the launched script would
// receive one argument fewer.
TEST(AutostartExecTest, EveryArgumentOfALaunchCommandIsQuoted) {
  const std::vector<std::string> command = {"/opt/src/scripts/run.sh", "--program", "/opt/a \"b\" $c `d` e\\f 100%/k",
                                            "--data", ""};
  auto exec = autostart_exec_value(command);
  ASSERT_TRUE(exec.ok()) << exec.error();
  EXPECT_EQ(*exec,
            R"("/opt/src/scripts/run.sh" "--program" "/opt/a \\"b\\" \\$c \\`d\\` e\\\\f 100%%/k" "--data" "" --autostart)");
  // The program itself is fine here and only the second item is bad: \xE9 starts a three-byte
  // sequence that never continues. The message must therefore speak of an argument, not of the
  // program's path.
  auto bad = autostart_exec_value(std::vector<std::string>{"/opt/run.sh", "/opt/caf\xE9"});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("An argument of its launch command is not valid UTF-8"), std::string::npos) << bad.error();
}

// The launcher is the raw value of the variable, nullopt when it is not set. For a refused value,
// why is the part of the message that names the reason.
struct CommandCase {
  const char* name;
  std::optional<std::string> launcher;
  std::vector<std::string> command;  // empty: refused
  const char* why = "";
};

TEST(AutostartCommandTest, TheLauncherListReplacesTheExecutableWhenSet) {
  const std::vector<CommandCase> cases = {
      {.name = "unset", .launcher = std::nullopt, .command = {"/opt/korvanta/korvanta"}},
      {.name = "the run script",
       .launcher = R"(["/src/scripts/run.sh","--program","/src/build/run/korvanta","--data","/home/u/.local/share/korvanta"])",
       .command = {"/src/scripts/run.sh", "--program", "/src/build/run/korvanta", "--data",
                   "/home/u/.local/share/korvanta"}},
      {.name = "one item", .launcher = R"(["/usr/local/bin/start-korvanta"])", .command = {"/usr/local/bin/start-korvanta"}},
      {.name = "not JSON", .launcher = "/src/scripts/run.sh --program x", .command = {}, .why = "not JSON"},
      {.name = "an object", .launcher = R"({"exec":"/bin/true"})", .command = {}, .why = "not a list"},
      {.name = "empty list", .launcher = "[]", .command = {}, .why = "not a list with at least one item"},
      {.name = "a number", .launcher = R"(["/bin/run", 3])", .command = {}, .why = "an item is not a string"},
      {.name = "relative", .launcher = R"(["scripts/run.sh"])", .command = {}, .why = "\"scripts/run.sh\" is not an absolute path"},
      {.name = "NUL", .launcher = R"(["/bin/run", "a\u0000b"])", .command = {}, .why = "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto command = autostart_command(std::string("/opt/korvanta/korvanta"), c.launcher);
    // An empty list can mark refusal because an accepted command has at least one item.
    if (c.command.empty()) {
      ASSERT_FALSE(command.ok());
      // Each refusal carries the same opening, which names the variable, and then its own reason;
      // both parts are looked for.
      EXPECT_NE(command.error().find("KORVANTA_AUTOSTART_COMMAND is not a JSON list"), std::string::npos) << command.error();
      EXPECT_NE(command.error().find(c.why), std::string::npos) << command.error();
    } else {
      ASSERT_TRUE(command.ok()) << command.error();
      EXPECT_EQ(*command, c.command);
    }
  }
  // With no launcher the executable's path is needed, so its error comes back word for word.
  auto unreadable = autostart_command(fail(std::string("Cannot read the program's path: gone")), std::nullopt);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), "Cannot read the program's path: gone");
  auto launcher_wins = autostart_command(fail(std::string("gone")), std::string(R"(["/src/run.sh"])"));
  ASSERT_TRUE(launcher_wins.ok()) << "the launcher does not need the executable's path";
}

// The single-path form refuses the same stray \xE9 byte as the list form does.
TEST(AutostartExecTest, APathThatIsNotUtf8IsAnError) {
  auto exec = autostart_exec_value("/opt/caf\xE9/korvanta");
  ASSERT_FALSE(exec.ok());
  EXPECT_NE(exec.error().find("not valid UTF-8"), std::string::npos) << exec.error();
}

// Every test gets a new fixture object and so its own temporary folder, with one user folder and
// two system folders below it. None of the three exists until a test or the entry creates it.
class XdgAutostartTest : public ::testing::Test {
 protected:
  // Takes a Result so that a test can also hand over a path that could not be read. Each call
  // builds a new object over the same folders, so state passes between two entries only through
  // the files.
  XdgAutostart entry(Result<std::string> exe = std::string("/opt/korvanta/korvanta")) {
    return XdgAutostart(std::move(exe), dir_.path() / "home", {dir_.path() / "sys1", dir_.path() / "sys2"});
  }
  // The entry's place below the user folder given to entry(); it has to match the name the program
  // writes, or the checks would look at the wrong file.
  fs::path ours() const { return dir_.path() / "home/autostart/com.velun.korvanta.desktop"; }
  fs::path system(const char* which) const { return dir_.path() / which / "autostart/com.velun.korvanta.desktop"; }
  TempDir dir_;
};

// Walks one object through off, on, on again, off and off again. The state is asked after the
// changes, so is_enabled has to follow the file and not an answer kept from before.
TEST_F(XdgAutostartTest, EnableWritesTheExactEntryAndDisableRemovesIt) {
  auto e = entry();
  EXPECT_EQ(enabled(e), false);
  ASSERT_TRUE(e.enable().ok());
  EXPECT_EQ(read_whole_file(ours()),
            "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"/opt/korvanta/korvanta\" --autostart\n");
  EXPECT_EQ(enabled(e), true);
  ASSERT_TRUE(e.enable().ok()) << "enabling twice is a rewrite";
  ASSERT_TRUE(e.disable().ok());
  EXPECT_FALSE(fs::exists(ours()));
  EXPECT_EQ(enabled(e), false);
  ASSERT_TRUE(e.disable().ok()) << "disabling what is off is not an error";
  // Only our entry was ever in the folder: no temporary file stays behind.
  EXPECT_TRUE(fs::is_empty(ours().parent_path()));
}

// The entry sits in the second system folder, so the lookup has to go on past sys1. Disabling
// cannot just delete the user's file here, as the system entry would then count again; instead a
// user entry with Hidden=true is written over it. Enabling replaces that file with one that has no
// Hidden key.
TEST_F(XdgAutostartTest, ASystemEntryIsShadowedAndSwitchedOffWithHidden) {
  write(system("sys2"), "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=korvanta --autostart\n");
  auto e = entry();
  EXPECT_EQ(enabled(e), true) << "the session would run the system entry";
  ASSERT_TRUE(e.disable().ok());
  // The line breaks on both sides make this match a whole line, not a part of some other key or
  // value.
  EXPECT_NE(read_whole_file(ours()).find("\nHidden=true\n"), std::string::npos);
  EXPECT_EQ(enabled(e), false);
  ASSERT_TRUE(e.enable().ok());
  EXPECT_EQ(read_whole_file(ours()).find("Hidden"), std::string::npos);
  EXPECT_EQ(enabled(e), true);
}

// Either key switches an entry off, and spaces around the equals sign do not matter.
TEST_F(XdgAutostartTest, EntriesSwitchedOffCountAsOff) {
  const std::vector<std::string> off = {
      "[Desktop Entry]\nExec=x\nHidden=true\n",
      "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n",
      "[Desktop Entry]\nExec=x\nHidden = true\n",
  };
  for (const auto& text : off) {
    SCOPED_TRACE(text);
    write(ours(), text);
    EXPECT_EQ(enabled(entry()), false);
  }
  // The same Hidden=true, now below a second group header: only keys in the [Desktop Entry] group
  // decide.
  write(ours(), "[Desktop Entry]\nExec=x\n[Other Group]\nHidden=true\n");
  EXPECT_EQ(enabled(entry()), true) << "another group's key does not count";
}

// A plain file named autostart blocks the creation of the folder. Enabling must report that with
// the path in the message and leave the blocking file's content alone.
TEST_F(XdgAutostartTest, AnUnwritableFolderIsAnErrorAndWritesNothing) {
  write(dir_.path() / "home/autostart", "a file where the folder should be");
  auto e = entry();
  auto on = e.enable();
  ASSERT_FALSE(on.ok());
  EXPECT_NE(on.error().find("autostart"), std::string::npos) << on.error();
  EXPECT_EQ(read_whole_file(dir_.path() / "home/autostart"), "a file where the folder should be");

  // The entry's own name taken by a folder: the rename fails, no temporary stays.
  TempDir other;
  fs::create_directories(other.path() / "autostart/com.velun.korvanta.desktop");
  XdgAutostart blocked(std::string("/opt/korvanta"), other.path(), {});
  ASSERT_FALSE(blocked.enable().ok());
  std::size_t entries = 0;
  // The one item expected is the blocking folder itself; a second would be a leftover temporary
  // file.
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(other.path() / "autostart")) ++entries;
  EXPECT_EQ(entries, 1u);
}

// The path is checked before anything is put in place, so a refused enable leaves no file.
TEST_F(XdgAutostartTest, ANonUtf8ProgramPathWritesNoEntry) {
  auto e = entry(std::string("/opt/caf\xE9/korvanta"));
  ASSERT_FALSE(e.enable().ok());
  EXPECT_FALSE(fs::exists(ours()));
}

// Building the entry from a failed path is allowed; the error is kept and comes out unchanged from
// enable.
TEST_F(XdgAutostartTest, AnUnreadableProgramPathIsTheEnableError) {
  auto e = entry(fail(std::string("Cannot read the program's path: gone")));
  auto on = e.enable();
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "Cannot read the program's path: gone");
}

struct UpToDateCase {
  const char* name;
  std::optional<std::string> before;  // the user's entry at start; nullopt: none
  bool system_entry;                  // a system-wide entry of our name exists
  bool rewritten;
};

// Each start brings the program's own switched-on entry to what enable writes
// now (the run script in place of an older build's program); an entry that is
// missing, switched off or not the program's own is left exactly as it is.
TEST_F(XdgAutostartTest, AnEnabledEntryOfOursIsBroughtUpToDateAndNoOtherIsTouched) {
  const std::vector<std::string> command = {"/src/scripts/run.sh", "--program", "/src/build/run/src/app/korvanta",
                                            "--data", "/home/u/.local/share/korvanta"};
  const std::string head = "[Desktop Entry]\nType=Application\nName=Korvanta\n";
  const std::string older = head + "Exec=\"/src/build/run/src/app/korvanta\" --autostart\n";
  // Taken from the same function that makes the entry's text, so the table follows a change of
  // format; the exact text is pinned by the enable test.
  const std::string now = *autostart_entry_text(command);
  // What counts as the program's own is the whole text: one added key or comment line makes the
  // entry the user's and protects it. A different program path or data folder inside the generated
  // form does not.
  const std::vector<UpToDateCase> cases = {
      {"an older build's program", older, false, true},
      {"the run script with another data folder",
       head + R"(Exec="/src/scripts/run.sh" "--program" "/src/build/run/src/app/korvanta" "--data" "/d" --autostart)"
              "\n",
       false, true},
      {"already what this start writes", now, false, false},
      {"removed by the user", std::nullopt, false, false},
      {"removed, a system entry of the name", std::nullopt, true, false},
      {"switched off with Hidden", older + "Hidden=true\n", true, false},
      {"switched off by the desktop", older + "X-GNOME-Autostart-enabled=false\n", false, false},
      {"a key added by the user", older + "X-GNOME-Autostart-Delay=10\n", false, false},
      {"a comment added by the user", "# mine\n" + older, false, false},
      {"an Exec of the user's", head + "Exec=/usr/local/bin/my-korvanta-wrapper\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the temporary folder, so that no user or system entry of the previous case is seen
    // by this one; write creates the folders again as needed.
    fs::remove_all(dir_.path());
    if (c.before) write(ours(), *c.before);
    // The system entry holds the older text, which would be rewritten if it stood in the user's
    // folder.
    if (c.system_entry) write(system("sys1"), older);
    XdgAutostart e(command, dir_.path() / "home", {dir_.path() / "sys1", dir_.path() / "sys2"});
    auto updated = e.bring_up_to_date();
    ASSERT_TRUE(updated.ok()) << updated.error();
    // The returned flag says whether the file was rewritten; false is a success with nothing to
    // do.
    EXPECT_EQ(*updated, c.rewritten);
    if (!c.before) {
      EXPECT_FALSE(fs::exists(ours())) << "never created";
    } else {
      EXPECT_EQ(read_whole_file(ours()), c.rewritten ? now : *c.before);
    }
  }
}

// The linked text is of the older form that the table above sees rewritten, so only the link can
// be the reason it is left alone.
TEST_F(XdgAutostartTest, ALinkedEntryOrAnUnusableCommandLeavesTheEntryAlone) {
  const std::string older =
      "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"/opt/old/korvanta\" --autostart\n";
  // The user's own file, linked in under our name: the link stays a link.
  write(dir_.path() / "dotfiles/korvanta.desktop", older);
  fs::create_directories(ours().parent_path());
  fs::create_symlink(dir_.path() / "dotfiles/korvanta.desktop", ours());
  auto linked = entry().bring_up_to_date();
  ASSERT_TRUE(linked.ok()) << linked.error();
  EXPECT_FALSE(*linked);
  EXPECT_TRUE(fs::is_symlink(ours()));
  EXPECT_EQ(read_whole_file(dir_.path() / "dotfiles/korvanta.desktop"), older);

  // A command that cannot be written is the error, and the old entry stays.
  fs::remove(ours());
  // Now a plain file with outdated text, so an update is due and the unreadable path matters.
  write(ours(), older);
  auto unusable = entry(fail(std::string("Cannot read the program's path: gone"))).bring_up_to_date();
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error(), "Cannot read the program's path: gone");
  EXPECT_EQ(read_whole_file(ours()), older);
}

// The user's entry as the program writes it at start, from this process's environment.
class ForUserTest : public ::testing::Test {
 protected:
  // The variables that the tests change. The environment belongs to the whole process, so each one
  // is saved and put back.
  static constexpr std::array<const char*, 3> kNames = {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", AUTOSTART_COMMAND_ENV};
  void SetUp() override {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      const char* v = std::getenv(kNames[i]);
      // Copied into a string, because the pointer from getenv may not survive the setenv calls
      // below. nullopt keeps "not set" apart from "set to an empty value".
      saved_[i] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir_.path() / "none").c_str(), 1);
  }
  // Restores by the same index as SetUp saved; a variable that was not set before is removed, not
  // set to empty.
  void TearDown() override {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  // The launcher variable must be set or removed before this call, as SetUp leaves it as
  // inherited. XDG_CONFIG_HOME is the temporary folder itself, so the autostart folder lies
  // directly in it.
  std::string written_entry() {
    auto e = XdgAutostart::for_user(std::string("/opt/korvanta/korvanta"));
    auto on = e.enable();
    EXPECT_TRUE(on.ok()) << on.error();
    return read_whole_file(dir_.path() / "autostart/com.velun.korvanta.desktop");
  }
  TempDir dir_;
  std::array<std::optional<std::string>, kNames.size()> saved_;
};

// The variable is removed explicitly, since the test process may have inherited one.
TEST_F(ForUserTest, WithoutTheLauncherVariableTheEntryStartsTheExecutable) {
  ::unsetenv(AUTOSTART_COMMAND_ENV);
  EXPECT_EQ(written_entry(),
            "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"/opt/korvanta/korvanta\" --autostart\n");
}

TEST_F(ForUserTest, UnderTheRunScriptTheEntryStartsTheScriptToldWhatToRun) {
  ::setenv(AUTOSTART_COMMAND_ENV, R"(["/src/scripts/run.sh","--program","/src/build/run/korvanta","--data","/d"])", 1);
  EXPECT_EQ(written_entry(), "[Desktop Entry]\nType=Application\nName=Korvanta\nExec=\"/src/scripts/run.sh\" "
                             "\"--program\" \"/src/build/run/korvanta\" \"--data\" \"/d\" --autostart\n");
}

// for_user still returns an object for a bad value; the error shows on enable, before any file is
// written.
TEST_F(ForUserTest, AMalformedLauncherVariableIsTheEnableErrorAndWritesNothing) {
  ::setenv(AUTOSTART_COMMAND_ENV, "scripts/run.sh --program x", 1);
  auto e = XdgAutostart::for_user(std::string("/opt/korvanta/korvanta"));
  auto on = e.enable();
  ASSERT_FALSE(on.ok());
  EXPECT_NE(on.error().find("KORVANTA_AUTOSTART_COMMAND"), std::string::npos) << on.error();
  EXPECT_FALSE(fs::exists(dir_.path() / "autostart/com.velun.korvanta.desktop"));
}

// The whole argument is compared, case included, and its position does not matter: the flag counts
// even as the first item.
TEST(LaunchArgumentsTest, OnlyTheExactArgumentCounts) {
  EXPECT_TRUE(is_autostart_launch({"/usr/bin/korvanta", "--autostart"}));
  EXPECT_TRUE(is_autostart_launch({"--autostart"}));
  EXPECT_FALSE(is_autostart_launch({"/usr/bin/korvanta"}));
  EXPECT_FALSE(is_autostart_launch({"/usr/bin/korvanta", "--Autostart"}));
  EXPECT_FALSE(is_autostart_launch({"/usr/bin/korvanta", "--autostart=1"}));
  EXPECT_FALSE(is_autostart_launch({"/usr/bin/korvanta", " --autostart"}));
}

// No arguments are passed in, so the function has to find them itself. The check depends on the
// test binary's path containing autostart_tests, so renaming the binary breaks it.
TEST(LaunchArgumentsTest, ReadsThisProcessesArguments) {
  const auto args = process_arguments();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("autostart_tests"), std::string::npos) << args[0];
}

}  // namespace
}  // namespace korvanta::autostart
