// local_settings.json: finding, reading and rewriting the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../commands/temp_dir.hpp"
#include "korvanta/settings/local_settings.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::settings {
namespace {

using testing::TempDir;

// Gives each test its own temporary directory and a settings object for the "cfg" folder inside
// it. The fixture does not create that folder, so tests can see when the code under test does.
class LocalSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "cfg" / "local_settings.json"; }
  // Replaces the whole file with exactly these bytes. Binary mode matters for the contents with
  // odd bytes and line ends, which must arrive unaltered.
  void put(const std::string& bytes) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // The read result is dereferenced unchecked, so the file must exist when this is called.
  std::string content() const { return *text::read_file(file()); }

  TempDir dir;
  // Declared after dir because its initializer uses dir.path(), and members are built in the order
  // of declaration.
  LocalSettingsFile settings{dir.path() / "cfg"};
};

TEST_F(LocalSettingsTest, NoFileGivesTheDefaults) {
  EXPECT_FALSE(settings.read_filter_secrets());
  // The caller supplies the default, so one key is asked with true and the next with false to show
  // that the given value comes back.
  EXPECT_TRUE(settings.read_bool_setting("selection_popup_enabled", true));
  EXPECT_FALSE(settings.read_bool_setting("autostart_defaulted", false));
  EXPECT_EQ(settings.load_local_settings(), json::Value::object());
}

TEST_F(LocalSettingsTest, ThePathIsInTheConfigDirectoryWhichIsCreated) {
  // Asking for the path is enough to create the folder; nothing has been written at this point.
  auto path = settings.local_settings_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, file());
  EXPECT_TRUE(std::filesystem::is_directory(file().parent_path()));
}

// Each file content makes the whole object count as empty.
class DamagedFileTest : public LocalSettingsTest, public ::testing::WithParamInterface<std::string> {};

// Several contents set filter_secrets to true, so reading false shows that nothing was salvaged
// from them. The write then starts from an empty object: the exact comparison proves that no old
// key survives, that members are indented by two spaces and that no newline ends the file.
TEST_P(DamagedFileTest, CountsAsEmptyAndIsReplacedByTheNextWrite) {
  put(GetParam());
  EXPECT_EQ(settings.load_local_settings(), json::Value::object());
  EXPECT_FALSE(settings.read_filter_secrets());
  EXPECT_TRUE(settings.read_bool_setting("selection_popup_enabled", true));
  ASSERT_TRUE(settings.write_bool_setting("selection_popup_enabled", false).ok());
  EXPECT_EQ(content(), "{\n  \"selection_popup_enabled\": false\n}");
}

// Some contents would yield an object under a lenient parser that skips a byte order mark, a
// comment or trailing text; the rest are cut short, empty or another JSON type. In the second one,
// C3 opens a two-byte sequence but 28 is not a continuation byte.
INSTANTIATE_TEST_SUITE_P(
    Contents, DamagedFileTest,
    ::testing::Values(std::string("\xEF\xBB\xBF{\"filter_secrets\":true,\"selection_popup_enabled\":true}"),  // BOM
                      std::string("{\"filter_secrets\":true,\"x\":\"\xC3\x28\"}"),                  // invalid UTF-8
                      std::string("{\"filter_secrets\":true,\"selection_popup_enabled\":true} x"),  // trailing text
                      std::string("{\"filter_secrets\":true,"),                                     // truncated
                      std::string("[]"), std::string("null"), std::string("true"), std::string("\"text\""),
                      std::string("12"), std::string(""), std::string("   \n"),
                      std::string("/* c */ {\"filter_secrets\":true}")));

TEST_F(LocalSettingsTest, OnlyJsonBooleansCount) {
  // Neither the text "true" nor the number 0 is converted. Asking for the 0 with both defaults
  // proves it: read as false, it would fail the check that expects true. The last check, with a
  // capital A, shows that keys are matched by case.
  put(R"({"filter_secrets":"true","selection_popup_enabled":0,"autostart_defaulted":true})");
  EXPECT_FALSE(settings.read_filter_secrets());
  EXPECT_TRUE(settings.read_bool_setting("selection_popup_enabled", true));
  EXPECT_FALSE(settings.read_bool_setting("selection_popup_enabled", false));
  EXPECT_TRUE(settings.read_bool_setting("autostart_defaulted", false));
  EXPECT_FALSE(settings.read_bool_setting("Autostart_defaulted", false));
}

TEST_F(LocalSettingsTest, TrailingWhitespaceIsAccepted) {
  put("{\"filter_secrets\": true}\r\n\t \n");
  EXPECT_TRUE(settings.read_filter_secrets());
}

TEST_F(LocalSettingsTest, FirstWriteProducesThePrettyObject) {
  ASSERT_TRUE(settings.write_filter_secrets(true).ok());
  EXPECT_EQ(content(), "{\n  \"filter_secrets\": true\n}");
  EXPECT_TRUE(settings.read_filter_secrets());
}

TEST_F(LocalSettingsTest, OtherKeysAreKeptAndMembersSorted) {
  // The keys arrive unsorted and leave in alphabetical order. The "yes" stays although it is no
  // boolean, and the nested array and null come through with only their layout changed.
  put(R"({"zzz":[1,{"b":null}],"filter_secrets":true,"count":12.5,"autostart_defaulted":"yes"})");
  ASSERT_TRUE(settings.write_bool_setting("selection_popup_enabled", false).ok());
  EXPECT_EQ(content(),
            "{\n  \"autostart_defaulted\": \"yes\",\n  \"count\": 12.5,\n  \"filter_secrets\": true,\n"
            "  \"selection_popup_enabled\": false,\n  \"zzz\": [\n    1,\n    {\n      \"b\": null\n    }\n  ]\n}");
}

TEST_F(LocalSettingsTest, AWriteReplacesAValueOfAnyType) {
  put(R"({"filter_secrets":"true"})");
  ASSERT_TRUE(settings.write_filter_secrets(false).ok());
  EXPECT_EQ(content(), "{\n  \"filter_secrets\": false\n}");
}

// Renaming a new file over the path would replace the link itself, so the write has to follow it:
// the link must remain, and the count already in the real file must be kept.
TEST_F(LocalSettingsTest, AFileThatIsALinkIsRewrittenWhereItPoints) {
  const auto real = dir.path() / "elsewhere" / "settings.json";
  std::filesystem::create_directories(real.parent_path());
  std::ofstream(real) << R"({"count":1})";
  std::filesystem::create_directories(file().parent_path());
  std::filesystem::create_symlink(real, file());
  ASSERT_TRUE(settings.write_filter_secrets(true).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(*text::read_file(real), "{\n  \"count\": 1,\n  \"filter_secrets\": true\n}");
  EXPECT_TRUE(settings.read_filter_secrets());
}

// Whatever mode an earlier version or the umask gave them, the folder and the
// rewritten file are the user's alone.
TEST_F(LocalSettingsTest, ARewrittenFileAndItsFolderAreTheUsersAlone) {
  namespace fs = std::filesystem;
  // The modes are set explicitly, so the umask of the test run plays no part; 0600 covers a file
  // that is already tight. The folder is loosened again in each round because the write before it
  // left it at 0700.
  for (const auto mode : {fs::perms(0644), fs::perms(0666), fs::perms(0600)}) {
    put(R"({"filter_secrets":false})");
    fs::permissions(file(), mode);
    fs::permissions(file().parent_path(), fs::perms(0755));
    ASSERT_TRUE(settings.write_filter_secrets(true).ok());
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(file().parent_path()).permissions(), fs::perms(0700));
    EXPECT_TRUE(settings.read_filter_secrets());
  }
}

// What kills during earlier writes left, and the modes an earlier version
// used: gone and tightened at start, the settings themselves untouched.
TEST_F(LocalSettingsTest, TidyAtStartRemovesInterruptedWritesAndTightens) {
  namespace fs = std::filesystem;
  put(R"({"filter_secrets":true})");
  const auto folder = file().parent_path();
  // Leftovers come in two name patterns, a suffix after the file's name and a hidden name with a
  // leading dot. Their content is cut off in the middle of a key, as an interrupted write would
  // leave it.
  for (const char* name : {"local_settings.json.tmp-811-0", "local_settings.json.tmp-811-1",
                           ".local_settings.json.tmp-a1b2c3d4e5f6"}) {
    std::ofstream(folder / name) << "{\"filter_";
  }
  // Matches neither pattern, so tidying must leave it alone.
  std::ofstream(folder / "notes.txt") << "mine";
  fs::permissions(folder, fs::perms(0755));
  fs::permissions(file(), fs::perms(0644));

  settings.tidy_at_start();

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"local_settings.json", "notes.txt"}));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600));
  EXPECT_TRUE(settings.read_filter_secrets());
}

TEST_F(LocalSettingsTest, AFailedWriteReportsTheCauseAndLeavesNoTemporaryFile) {
  // The directory is not empty, so a file cannot be renamed over it.
  std::filesystem::create_directories(file() / "blocker");  // a directory where the file belongs
  auto r = settings.write_filter_secrets(true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to write settings: ")) << r.error();
  // Longer than the prefix alone, so some cause follows it; the wording is left open because it
  // may come from the system.
  EXPECT_GT(r.error().size(), std::string("Failed to write settings: ").size());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(file().parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"local_settings.json"});
}

TEST_F(LocalSettingsTest, AConfigDirThatCannotBeCreatedFailsTheWrite) {
  std::ofstream(dir.path() / "plainfile") << "x";
  // A folder cannot be made below a regular file whatever the user's rights, so this fails for
  // root too, where removing write permission would not.
  const LocalSettingsFile blocked{dir.path() / "plainfile" / "cfg"};
  EXPECT_FALSE(blocked.read_filter_secrets());
  auto r = blocked.write_filter_secrets(true);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Failed to write settings: ")) << r.error();
}

TEST_F(LocalSettingsTest, NoConfigDirFailsWritesAndGivesDefaults) {
  // Without a folder there is no path at all, so reads fall back to the caller's default and the
  // write fails with its own message, without the "Failed to write settings" prefix.
  const LocalSettingsFile nowhere{std::nullopt};
  EXPECT_FALSE(nowhere.local_settings_path().has_value());
  EXPECT_TRUE(nowhere.read_bool_setting("selection_popup_enabled", true));
  auto r = nowhere.write_bool_setting("selection_popup_enabled", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not resolve app config dir");
}

TEST_F(LocalSettingsTest, WritersRacingLoseNothing) {
  // Each thread flips its own key many times; every key must hold its last value.
  constexpr int kThreads = 8;
  // The last round is i = 39, which is odd, so each key must end as false.
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the failure
    // counter is shared by reference and therefore atomic.
    threads.emplace_back([&, t] {
      // Separate objects for the same folder, as separate callers would hold.
      const LocalSettingsFile mine{dir.path() / "cfg"};
      for (int i = 0; i < kRounds; ++i) {
        // Each write rewrites the whole file, so two writers starting from the same old content
        // would drop or revert each other's key.
        if (!mine.write_bool_setting("key_" + std::to_string(t), i % 2 == 0).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  const auto obj = settings.load_local_settings();
  // One key per thread, 8 in all; a smaller object means that a write was lost.
  ASSERT_EQ(obj.size(), static_cast<std::size_t>(kThreads)) << obj.dump();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(obj.at("key_" + std::to_string(t)), (kRounds - 1) % 2 == 0) << t;
  }
}

TEST(AppConfigDirTest, FollowsXdgConfigHomeOrHome) {
  // The environment of this test process is read, never written: check against it.
  const auto dir = app_config_dir();
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // Only an absolute path counts. An unset, empty or relative XDG_CONFIG_HOME falls through to
  // HOME, which needs a leading slash as well; with neither there is no folder.
  if (xdg != nullptr && xdg[0] == '/') {
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, std::filesystem::path(xdg) / "com.velun.korvanta");
  } else if (home != nullptr && home[0] == '/') {
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, std::filesystem::path(home) / ".config" / "com.velun.korvanta");
  } else {
    EXPECT_FALSE(dir.has_value());
  }
}

}  // namespace
}  // namespace korvanta::settings
