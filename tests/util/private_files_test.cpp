// Private folders and files, and the one way the program rewrites a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../commands/temp_dir.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission and special bits. A failed lookup gives 0, which matches none of the modes expected
// here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted for comparison. Hidden names are
// included, which lets a forgotten temporary file show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Whatever the umask, a rewritten file gets the mode asked for and nothing is
// left beside it.
TEST(ReplaceFile, WritesTheModeAskedForWhateverTheUmaskAndLeavesNothingBeside) {
  struct Case {
    unsigned old_mode;  // 0: no old file
    unsigned asked;
  };
  // The old mode must not carry over: a file at 0666 has to end at 0600. The last row asks for
  // execute bits, which have to survive as well.
  for (const Case c : {Case{0, 0600}, Case{0644, 0600}, Case{0666, 0600}, Case{0755, 0755}}) {
    const TempDir dir;
    const auto target = dir.path() / "file.json";
    if (c.old_mode != 0) {
      std::ofstream(target) << "old";
      ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0);
    }
    // With a umask of 0 nothing narrows the mode by chance, so the result is the function's own
    // doing. The umask belongs to the whole process and is restored before the assertion, which
    // could leave the test early.
    const mode_t before = ::umask(0);
    const auto written = replace_file(target, std::as_bytes(std::span(std::string_view("new"))), c.asked);
    ::umask(before);
    ASSERT_TRUE(written.ok()) << written.error().reason;
    EXPECT_EQ(*text::read_file(target), "new");
    EXPECT_EQ(mode_of(target), c.asked) << std::oct << c.old_mode;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file.json"});
  }
}

TEST(ReplaceFile, ALinkInPlaceOfTheTargetIsReplacedNotFollowed) {
  const TempDir dir;
  const auto elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, dir.path() / "file");
  // Writing through the link would change "elsewhere"; the link's own name has to become a regular
  // file.
  ASSERT_TRUE(replace_file(dir.path() / "file", "new").ok());
  EXPECT_FALSE(fs::is_symlink(dir.path() / "file"));
  EXPECT_EQ(*text::read_file(dir.path() / "file"), "new");
  EXPECT_EQ(*text::read_file(elsewhere), "keep");
}

TEST(ReplaceFile, AFailureNamesItsStepAndLeavesTheFolderAsItWas) {
  const TempDir dir;
  // A rename cannot put a file over a folder, so the failure comes after the new content was
  // written. The temporary file must then be removed, which the final listing shows.
  fs::create_directories(dir.path() / "file" / "inside");  // a folder where the file belongs
  const auto r = replace_file(dir.path() / "file", std::as_bytes(std::span(std::string_view("x"))));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().step, ReplaceFailure::Step::rename);
  EXPECT_FALSE(r.error().reason.empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
}

// Names left by writes a kill cut short, this version's and an earlier one's;
// everything else in the folder stays.
TEST(ReplaceLeftovers, RemovesOnlyTheNewFilesOfThatTargetAndTag) {
  struct Case {
    const char* name;
    bool removed;
  };
  // The ending decides: twelve hex digits after the dotted name, or two numbers joined by a dash
  // in the undotted form. "notes" and an empty ending do not match, so such files stay.
  const Case cases[] = {
      {".local_settings.json.tmp-0123456789ab", true},
      {"local_settings.json.tmp-4242-17", true},  // an earlier version's name
      {".korvanta.update-0123456789ab", false},   // another tag
      {"local_settings.json", false},
      {"local_settings.json.tmp-notes", false},
      {".local_settings.json.tmp-", false},
      {".other.json.tmp-0123456789ab", false},
      {"local_settings.json.bak", false},
  };
  const TempDir dir;
  const auto target = dir.path() / "local_settings.json";
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    std::ofstream(dir.path() / c.name) << "x";
    if (!c.removed) kept.emplace_back(c.name);
  }
  std::sort(kept.begin(), kept.end());
  // Without a tag argument the names with "tmp" are meant; two of the eight rows qualify.
  EXPECT_EQ(remove_replace_leftovers(target), 2U);
  EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(ReplaceLeftovers, AnInterruptedUpdateBesideTheProgramIsRemoved) {
  const TempDir dir;
  std::ofstream(dir.path() / "korvanta") << "program";
  std::ofstream(dir.path() / ".korvanta.update-00ff00ff00ff") << "half";
  // The tag takes the place of "tmp" in the name, and the program file itself is left alone.
  EXPECT_EQ(remove_replace_leftovers(dir.path() / "korvanta", "update"), 1U);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"korvanta"});
}

TEST(PrivateDir, MakesMissingFoldersPrivateAndTightensTheLastOne) {
  const TempDir dir;
  // A umask of 0 would expose a folder created with wide rights and not narrowed.
  const mode_t before = ::umask(0);
  ASSERT_TRUE(make_private_dir(dir.path() / "a" / "b").ok());
  fs::create_directory(dir.path() / "loose");
  ::umask(before);
  ASSERT_EQ(::chmod((dir.path() / "loose").c_str(), 0755), 0);
  ASSERT_TRUE(make_private_dir(dir.path() / "loose").ok());
  // The parent "a" was created on the way and must be private too, not just the last folder.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700U);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700U);
  EXPECT_EQ(mode_of(dir.path() / "loose"), 0700U);
}

// What an earlier version left readable by all: folders become 0700, files lose
// group and others' rights, links and what they point at stay.
TEST(TightenTree, FoldersBecome0700AndFilesLoseGroupAndOthersRights) {
  const TempDir dir;
  const auto root = dir.path() / "webview";
  fs::create_directories(root / "IndexedDB" / "v1");
  std::ofstream(root / "IndexedDB" / "v1" / "IndexedDB.sqlite3") << "tokens";
  std::ofstream(root / "run.sh") << "#!/bin/sh";
  std::ofstream(dir.path() / "outside") << "x";
  // The link leads out of the tree, to show that tightening does not pass through it.
  fs::create_symlink(dir.path() / "outside", root / "link");
  // The empty entry stands for the root folder itself.
  for (const auto* p : {"", "/IndexedDB", "/IndexedDB/v1"}) ASSERT_EQ(::chmod((root.string() + p).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root / "IndexedDB" / "v1" / "IndexedDB.sqlite3").c_str(), 0644), 0);
  // Removing group and others' bits from 0775 leaves 0700, so the owner can still run the script;
  // 0644 becomes 0600 in the same way.
  ASSERT_EQ(::chmod((root / "run.sh").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((dir.path() / "outside").c_str(), 0644), 0);

  tighten_tree(root);

  EXPECT_EQ(mode_of(root), 0700U);
  EXPECT_EQ(mode_of(root / "IndexedDB"), 0700U);
  EXPECT_EQ(mode_of(root / "IndexedDB" / "v1"), 0700U);
  EXPECT_EQ(mode_of(root / "IndexedDB" / "v1" / "IndexedDB.sqlite3"), 0600U);
  EXPECT_EQ(mode_of(root / "run.sh"), 0700U);
  // Had the link been followed, this file would now be 0600.
  EXPECT_EQ(mode_of(dir.path() / "outside"), 0644U);
}

}  // namespace
}  // namespace korvanta::files
