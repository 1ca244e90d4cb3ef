// The organization signed in at the last end, kept in a private file by every
// sign-in and sign-out, and read once at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../commands/temp_dir.hpp"
#include "korvanta/session/saved_sign_in.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"

namespace korvanta::session {
namespace {

namespace fs = std::filesystem;
using korvanta::testing::stdout_lines_of;

class SavedSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_user_session_for_testing(); }
  void TearDown() override {
    stop_keeping_sign_in_for_testing();
    reset_user_session_for_testing();
  }
  fs::path file() const { return dir_.path() / "state" / "com.velun.korvanta" / "signed-in.json"; }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  korvanta::testing::TempDir dir_;
};

TEST_F(SavedSignInTest, ASignInIsSavedPrivatelyAndASignOutForgetsIt) {
  keep_sign_in_saved(file());
  EXPECT_EQ(organization_saved_at_start(), std::nullopt);
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  EXPECT_EQ(read_saved_sign_in(file()), "org_a");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  (void)stdout_lines_of([] { set_user_session("u2", "org_b", "b@example.org"); });
  EXPECT_EQ(read_saved_sign_in(file()), "org_b");
  (void)stdout_lines_of([] { clear_user_session(); });
  EXPECT_FALSE(fs::exists(file()));
  // What was read at start does not follow later changes.
  EXPECT_EQ(organization_saved_at_start(), std::nullopt);
}

TEST_F(SavedSignInTest, TheNextStartReadsTheOrganizationSignedInAtTheEnd) {
  keep_sign_in_saved(file());
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  stop_keeping_sign_in_for_testing();
  reset_user_session_for_testing();  // the process ends
  keep_sign_in_saved(file());
  EXPECT_EQ(organization_saved_at_start(), "org_a");
  EXPECT_EQ(user_session_changes(), 0u);
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  EXPECT_EQ(user_session_changes(), 1u);
  (void)stdout_lines_of([] { clear_user_session(); });
  EXPECT_EQ(user_session_changes(), 2u);
}

TEST_F(SavedSignInTest, OnlyTheUsersOwnRegularFileNamingAnOrganizationCounts) {
  struct Case {
    std::string name;
    std::string text;
    bool link = false;
    std::optional<std::string> read;
  };
  const std::vector<Case> cases = {
      {"an organization", R"({"organization_id":"org_a"})", false, "org_a"},
      {"no file", "", false, std::nullopt},
      {"not JSON", "org_a", false, std::nullopt},
      {"an empty organization", R"({"organization_id":""})", false, std::nullopt},
      {"not a text", R"({"organization_id":7})", false, std::nullopt},
      {"a link to a file naming one", R"({"organization_id":"org_a"})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    korvanta::testing::TempDir dir;
    const fs::path target = dir.path() / "signed-in.json";
    if (!c.text.empty()) {
      const fs::path written = c.link ? dir.path() / "elsewhere.json" : target;
      write(written, c.text);
      if (c.link) fs::create_symlink(written, target);
    }
    EXPECT_EQ(read_saved_sign_in(target), c.read);
  }
}

TEST_F(SavedSignInTest, TheFileLivesInTheStateFolder) {
  const auto path = default_saved_sign_in_file();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "signed-in.json");
  EXPECT_EQ(path->parent_path().filename(), "com.velun.korvanta");
}

}  // namespace
}  // namespace korvanta::session
