// The organization signed in at the last end, kept in a private file by every
// sign-in and sign-out, and read once at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../commands/temp_dir.hpp"
#include "korvanta/session/saved_sign_in.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/testing/capture_output.hpp"

namespace korvanta::session {
namespace {

namespace fs = std::filesystem;
using korvanta::testing::stderr_lines_of;
using korvanta::testing::stdout_lines_of;

// The session is process-wide and outlives a test, so it is reset on both sides. TearDown first
// stops keeping the sign-in, so the reset runs with no file attached, the same order the restart
// test below uses to leave its file in place.
class SavedSignInTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_user_session_for_testing(); }
  void TearDown() override {
    stop_keeping_sign_in_for_testing();
    reset_user_session_for_testing();
  }
  // The two folders above the file do not exist in a fresh temporary directory, so a test that
  // signs in without creating them also proves that saving creates them.
  fs::path file() const { return dir_.path() / "state" / "com.velun.korvanta" / "signed-in.json"; }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // The organization the file names, which must read.
  static std::optional<std::string> organization_in(const fs::path& path) {
    // Two layers come back: a failed result means something was there but was refused, while a
    // good result holding nullopt means no sign-in is saved. On failure nullopt is returned, so a
    // caller expecting "org_a" fails its own comparison as well and no error is dereferenced.
    auto read = read_saved_sign_in(path);
    EXPECT_TRUE(read.ok()) << read.error();
    return read.ok() ? *read : std::nullopt;
  }
  static unsigned mode_of(const fs::path& path) {
    // With lstat a link in the file's place would show its own mode rather than its target's. The
    // mask drops the file type and keeps the permission and special bits, so a regular file's
    // 0100600 compares as 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  korvanta::testing::TempDir dir_;
};

TEST_F(SavedSignInTest, ASignInIsSavedPrivatelyAndASignOutForgetsIt) {
  keep_sign_in_saved(file());
  // Nothing has been saved yet, so the value read at start is none; the last check of the test
  // relies on this.
  EXPECT_EQ(organization_saved_at_start(), std::nullopt);
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  EXPECT_EQ(organization_in(file()), "org_a");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  (void)stdout_lines_of([] { set_user_session("u2", "org_b", "b@example.org"); });
  // The second sign-in replaces the first without a sign-out in between.
  EXPECT_EQ(organization_in(file()), "org_b");
  (void)stdout_lines_of([] { clear_user_session(); });
  // Signing out removes the file rather than leaving one that names nobody.
  EXPECT_FALSE(fs::exists(file()));
  // What was read at start does not follow later changes.
  EXPECT_EQ(organization_saved_at_start(), std::nullopt);
}

TEST_F(SavedSignInTest, TheNextStartReadsTheOrganizationSignedInAtTheEnd) {
  keep_sign_in_saved(file());
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  // Keeping stops before the reset, which stands for a process that ends while signed in: the file
  // must still name org_a when it is kept again below.
  stop_keeping_sign_in_for_testing();
  reset_user_session_for_testing();  // the process ends
  keep_sign_in_saved(file());
  EXPECT_EQ(organization_saved_at_start(), "org_a");
  // Restoring the saved organization is not a change. The sign-in that follows counts as 1
  // although it names the same organization as the file, and the sign-out makes it 2.
  EXPECT_EQ(user_session_changes(), 0u);
  (void)stdout_lines_of([] { set_user_session("u1", "org_a", "a@example.org"); });
  EXPECT_EQ(user_session_changes(), 1u);
  (void)stdout_lines_of([] { clear_user_session(); });
  EXPECT_EQ(user_session_changes(), 2u);
}

// What is found in the file's place: its text, or a link to a file with it, a
// folder, another user's file.
enum class Kind { file, link, folder, others };

// One thing to put in the file's place. The name only labels failures; the text is unused for a
// folder, and empty text with Kind::file means that nothing is put there.
struct Planted {
  std::string name;
  Kind kind;
  std::string text;
};

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Puts the described thing at target. The function returns void because gtest's ASSERT macros need
// that in the function they stand in.
void plant(const fs::path& target, const Planted& p) {
  switch (p.kind) {
    case Kind::folder:
      fs::create_directories(target);
      return;
    case Kind::link:
      // The link's target holds a well-formed sign-in, so a refusal can only come from the link
      // itself and not from bad contents.
      write_text(target.parent_path() / "elsewhere.json", p.text);
      fs::create_symlink(target.parent_path() / "elsewhere.json", target);
      return;
    case Kind::others:
      write_text(target, p.text);
      ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0) << "run as root";
      return;
    case Kind::file:
      // Empty text writes no file at all, which is how the "no file" and "none" cases are made.
      if (!p.text.empty()) write_text(target, p.text);
      return;
  }
}

TEST_F(SavedSignInTest, OnlyTheUsersOwnRegularFileNamingAnOrganizationCounts) {
  struct Case {
    Planted planted;
    std::optional<std::string> read;
    std::string why;  // empty: read
  };
  // A missing file is a successful read of nothing, with an empty reason, whereas each other case
  // without an organization must fail with its exact reason. The link and the other user's file
  // carry the same valid text as the first case, so only their kind sets them apart.
  const std::vector<Case> cases = {
      {{"an organization", Kind::file, R"({"organization_id":"org_a"})"}, "org_a", ""},
      {{"no file", Kind::file, ""}, std::nullopt, ""},
      {{"not JSON", Kind::file, "org_a"}, std::nullopt, "not a JSON object"},
      {{"an empty organization", Kind::file, R"({"organization_id":""})"}, std::nullopt, "no organization_id text"},
      {{"not a text", Kind::file, R"({"organization_id":7})"}, std::nullopt, "no organization_id text"},
      {{"a link to a file naming one", Kind::link, R"({"organization_id":"org_a"})"}, std::nullopt, "a link"},
      {{"a folder", Kind::folder, ""}, std::nullopt, "a folder"},
      {{"another user's file naming one", Kind::others, R"({"organization_id":"org_a"})"},
       std::nullopt,
       "owned by user 65534"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted.name);
    // A new directory for each case keeps a link or foreign file from one case out of the next.
    korvanta::testing::TempDir dir;
    const fs::path target = dir.path() / "signed-in.json";
    plant(target, c.planted);
    const auto read = read_saved_sign_in(target);
    if (c.why.empty()) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, c.read);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.why);
    }
  }
}

// At start, a saved sign-in that is not read is named in one line and counts as
// none, so nothing copied meanwhile is held for an organization; a good one is
// restored without a line.
TEST_F(SavedSignInTest, ASavedSignInThatIsNotReadIsNamedInOneLineAtStart) {
  struct Case {
    Planted planted;
    std::optional<std::string> at_start;
    std::vector<std::string> lines;
  };
  const std::string path = file().string();
  // In the garbage text the escape \xfe ends before the g, which is not a hex digit. The two
  // refused cases expect one warning with the reason and full path; the good file and the missing
  // one expect no lines.
  const std::vector<Case> cases = {
      {{"garbage", Kind::file, "\x01\xfegarbage"},
       std::nullopt,
       {"⚠️ Saved sign-in not read (not a JSON object): " + path}},
      {{"a folder", Kind::folder, ""}, std::nullopt, {"⚠️ Saved sign-in not read (a folder): " + path}},
      {{"a good one", Kind::file, R"({"organization_id":"org_a"})"}, "org_a", {}},
      {{"none", Kind::file, ""}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted.name);
    // The previous case may have left a file or a folder here, and remove_all takes either. The
    // parent folder stays, so "none" means an existing folder without the file.
    fs::remove_all(file());
    fs::create_directories(file().parent_path());
    plant(file(), c.planted);
    // The file is read inside this call, so the capture has to wrap it; the restored value is
    // asked for afterwards.
    EXPECT_EQ(stderr_lines_of([&] { keep_sign_in_saved(file()); }), c.lines);
    EXPECT_EQ(organization_saved_at_start(), c.at_start);
    stop_keeping_sign_in_for_testing();
  }
}

TEST_F(SavedSignInTest, TheFileLivesInTheStateFolder) {
  // Only the last two parts of the path are compared; where the folder above them lies is left
  // open.
  const auto path = default_saved_sign_in_file();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "signed-in.json");
  EXPECT_EQ(path->parent_path().filename(), "com.velun.korvanta");
}

}  // namespace
}  // namespace korvanta::session
