/*
 * Follows a .env file from text to environment: parsing into ordered pairs, the upward search for
 * the file, the check of who may have written it, and the applying of the keys the program
 * accepts. The loading tests run that whole path and collect the lines meant for the user. All
 * tests share one process environment, so those that apply a file first set or clear the variables
 * they look at.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../commands/temp_dir.hpp"
#include "korvanta/util/env.hpp"

namespace korvanta::env {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, AcceptedSyntax) {
  // Single quotes keep backslash and n as two characters, while double quotes turn them into a
  // line break. An unquoted value loses its outer blanks, a # comment after a blank and the
  // carriage return at the line's end.
  const auto p = parse_dotenv(
      "# comment\n\nA=1\nexport B = two words \nC='lit #$\\n'\nD=\"x\\ny\\\"z\"\nE=val # note\nF=\nA=again\r\n");
  EXPECT_FALSE(p.error);
  // Both A entries stay, in file order; choosing between them is left to the step that applies the
  // pairs.
  EXPECT_EQ(p.vars, (Vars{{"A", "1"},
                          {"B", "two words"},
                          {"C", "lit #$\\n"},
                          {"D", "x\ny\"z"},
                          {"E", "val"},
                          {"F", ""},
                          {"A", "again"}}));
}

TEST(ParseDotenv, StopsAtFirstMalformedLineKeepingEarlierOnes) {
  struct Case {
    const char* text;
    Vars vars;
  };
  // In the second row the quote is not closed, so parsing ends there and C is not reached,
  // although its own line is well formed.
  const Case cases[] = {
      {"A=1\nnot a pair\nB=2\n", {{"A", "1"}}},
      {"A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
      {"bad key=1\n", {}},
      {"A='x' trailing\n", {}},
  };
  for (const auto& c : cases) {
    const auto p = parse_dotenv(c.text);
    EXPECT_TRUE(p.error.has_value()) << c.text;
    EXPECT_EQ(p.vars, c.vars) << c.text;
  }
}

TEST(ApplyDotenv, KeepsExistingVariablesAndFirstValueOfRepeatedKey) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub" / "deeper");
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir.path() / ".env")
        << "R2_BUCKET=from-file\nDATABASE_URL=from-file\nR2_BUCKET=second\nbroken\nR2_ACCESS_KEY_ID=x\n";
  }
  ::setenv("DATABASE_URL", "from-env", 1);
  ::unsetenv("R2_BUCKET");
  ::unsetenv("R2_ACCESS_KEY_ID");
  // The search starts two folders below the file and has to climb past both.
  EXPECT_EQ(find_dotenv_upwards(dir.path() / "sub" / "deeper"), dir.path() / ".env");
  const auto r = apply_dotenv_file(dir.path() / ".env");
  // A malformed line is reported but does not undo the pairs before it: R2_BUCKET is applied,
  // while R2_ACCESS_KEY_ID comes after "broken" and stays unset.
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.error.has_value());
  EXPECT_EQ(get("R2_BUCKET"), "from-file");
  EXPECT_EQ(get("DATABASE_URL"), "from-env");
  EXPECT_EQ(get("R2_ACCESS_KEY_ID"), std::nullopt);
  // The name is listed once although the file has it twice: the first value set the variable, so
  // the second found it taken. DATABASE_URL is missing because the environment already had it.
  EXPECT_EQ(r.applied, std::vector<std::string>{"R2_BUCKET"});
}

// A planted .env: who owns it, its mode, the folder it lies in and the key it
// sets decide whether the key reaches the environment. Owners other than the
// user need root to arrange (chown); without it those rows are skipped.
enum class Owner { user, other, root };

// There are two ways not to be applied: with a reason in refused the whole file is turned down,
// and with nullptr the file is accepted but its key is not one the program takes.
struct PlantedCase {
  const char* name;
  Owner owner;
  unsigned mode;
  unsigned folder_mode;
  Owner folder_owner;
  const char* key;
  bool applied;
  const char* refused;  // the reason, or nullptr
};

// A non-root id lets a run as root tell the user's files from root's.
constexpr uid_t kUser = 4242;     // the user the file is checked for, when running as root
constexpr uid_t kOther = 65534;   // nobody

// The three sticky rows share mode 01777 and differ in the folder's owner. The sticky bit stops
// others from renaming or deleting the file, but not the folder's owner, so that owner has to be
// the user or root.
const PlantedCase kPlanted[] = {
    {"OwnFileOwnFolder", Owner::user, 0644, 0755, Owner::user, "DATABASE_URL", true, nullptr},
    {"OwnPrivateFile", Owner::user, 0600, 0700, Owner::user, "R2_SECRET_ACCESS_KEY", true, nullptr},
    {"RootsFile", Owner::root, 0644, 0755, Owner::root, "R2_ACCOUNT_ENDPOINT", true, nullptr},
    {"AnotherUsersFile", Owner::other, 0644, 0755, Owner::user, "DATABASE_URL", false, "it belongs to another user"},
    {"GroupWritable", Owner::user, 0664, 0755, Owner::user, "DATABASE_URL", false, "group or others may write to it"},
    {"OthersWritable", Owner::user, 0646, 0755, Owner::user, "R2_BUCKET", false, "group or others may write to it"},
    {"FolderOthersMayWrite", Owner::user, 0644, 0777, Owner::user, "DATABASE_URL", false,
     "others may write to its folder"},
    {"StickyFolderOfTheUser", Owner::user, 0644, 01777, Owner::user, "R2_ACCESS_KEY_ID", true, nullptr},
    {"StickyFolderOfRoot", Owner::user, 0644, 01777, Owner::root, "DATABASE_URL", true, nullptr},
    {"StickyFolderOfAnotherUser", Owner::user, 0644, 01777, Owner::other, "DATABASE_URL", false,
     "others may write to its folder"},
    {"GtkModulesNotOurs", Owner::user, 0600, 0700, Owner::user, "GTK_MODULES", false, nullptr},
    {"GioModulesNotOurs", Owner::user, 0600, 0700, Owner::user, "GIO_EXTRA_MODULES", false, nullptr},
    {"PreloadNotOurs", Owner::user, 0600, 0700, Owner::user, "LD_PRELOAD", false, nullptr},
    {"CertsUrlIsOurs", Owner::user, 0600, 0700, Owner::user, "KORVANTA_IDENTITY_CERTS_URL", true, nullptr},
};

class PlantedDotenv : public ::testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedDotenv, OnlyTrustedFilesSetOnlyTheProgramsKeys) {
  const PlantedCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  // A root-owned folder is no reason to skip: StickyFolderOfRoot then runs with the user's own
  // folder, for which the same result is expected.
  if (!root && (c.owner != Owner::user || c.folder_owner == Owner::other)) GTEST_SKIP() << "needs root to chown";
  const uid_t user = root ? kUser : ::geteuid();
  const auto uid_of = [&](Owner o) { return o == Owner::user ? user : o == Owner::root ? 0 : kOther; };

  const testing::TempDir dir;
  const auto folder = dir.path() / "planted";
  std::filesystem::create_directory(folder);
  const auto file = folder / ".env";
  // The case name in the value ties a match below to this very file.
  const std::string value = std::string("planted-") + c.name;
  { std::ofstream(file) << c.key << "=" << value << "\n"; }
  // Modes are set explicitly because the umask filters those given at creation.
  ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
  ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), uid_of(c.owner), 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), uid_of(c.folder_owner), 0), 0);
  }
  ::unsetenv(c.key);

  // Passing the user makes a run as root check the file for kUser instead of root.
  const DotenvApplied r = apply_dotenv_file(file, user);

  // An unset variable compares unequal to the value, so this one line covers both outcomes.
  EXPECT_EQ(get(c.key) == value, c.applied);
  EXPECT_EQ(r.applied.size(), c.applied ? 1U : 0U);
  if (c.refused == nullptr) {
    // The message is evaluated only when the expectation fails, and then refused holds a value.
    EXPECT_FALSE(r.refused.has_value()) << *r.refused;
  } else {
    // This has to end the test on failure, since the next line dereferences refused.
    ASSERT_TRUE(r.refused.has_value());
    // Only the start is compared because the reason can go on with the folder's path.
    EXPECT_TRUE(r.refused->starts_with(c.refused)) << *r.refused;
  }
  ::unsetenv(c.key);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlantedDotenv, ::testing::ValuesIn(kPlanted),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A .env in a shared parent of the build folder, as /tmp is: found by the
// upward search, named with its reason, and nothing of it applied.
TEST(LoadDotenv, AFileAboveInAFolderOthersMayWriteIsNamedAndIgnored) {
  const testing::TempDir dir;
  const auto shared = dir.path() / "shared";
  std::filesystem::create_directories(shared / "build" / "sub");
  // Set after creation, since the umask would usually take the write bits away.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  { std::ofstream(shared / ".env") << "DATABASE_URL=postgres://elsewhere/db\nLD_PRELOAD=/tmp/evil.so\n"; }
  ::unsetenv("DATABASE_URL");
  std::vector<std::string> lines;

  // The callback gets a view, so each line is copied into a string that outlasts the call.
  const DotenvApplied r = load_dotenv_from(shared / "build" / "sub", [&](std::string_view l) { lines.emplace_back(l); });

  // Comparing the whole list also proves that the file is reported just once.
  EXPECT_EQ(lines, std::vector<std::string>{"\u26A0\uFE0F  Ignoring " + (shared / ".env").string() +
                                            ": others may write to its folder " + shared.string()});
  EXPECT_TRUE(r.applied.empty());
  EXPECT_EQ(get("DATABASE_URL"), std::nullopt);
}

TEST(LoadDotenv, AFileInATrustedFolderAboveIsAppliedWithoutALine) {
  const testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "build");
  { std::ofstream(dir.path() / ".env") << "R2_BUCKET=mine\nGTK_MODULES=evil\n"; }
  ::unsetenv("R2_BUCKET");
  ::unsetenv("GTK_MODULES");
  std::vector<std::string> lines;

  const DotenvApplied r = load_dotenv_from(dir.path() / "build", [&](std::string_view l) { lines.emplace_back(l); });

  // The key left out, GTK_MODULES, causes no line either; it merely does not appear in applied.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(r.applied, std::vector<std::string>{"R2_BUCKET"});
  EXPECT_EQ(get("R2_BUCKET"), "mine");
  EXPECT_EQ(get("GTK_MODULES"), std::nullopt);
}

TEST(EnvGet, NonBlankKeepsValueUntrimmedAndRejectsBlank) {
  ::setenv("KV_T_BLANK", " \t ", 1);
  ::setenv("KV_T_PADDED", "  x ", 1);
  // A value of blanks alone counts as unset, while one with any other character comes back with
  // its padding.
  EXPECT_EQ(get_non_blank("KV_T_BLANK"), std::nullopt);
  EXPECT_EQ(get_non_blank("KV_T_PADDED"), "  x ");
  EXPECT_EQ(get_non_blank("KV_T_SURELY_UNSET"), std::nullopt);
}

// Only what we set is ours to take back from programs we start; a value the
// user gave stays, and is not listed.
TEST(EnvOwnLibraries, SetsOnlyUnsetVariablesAndListsThose) {
  ::setenv("KV_T_USER_TUNED", "user", 1);
  ::unsetenv("KV_T_OURS");
  set_for_own_libraries("KV_T_USER_TUNED", "ours");
  set_for_own_libraries("KV_T_OURS", "ours");
  EXPECT_EQ(get("KV_T_USER_TUNED"), "user");
  EXPECT_EQ(get("KV_T_OURS"), "ours");
  // The list outlives a single call, so this exact comparison needs a process in which no other
  // code has added a name.
  EXPECT_EQ(names_set_for_own_libraries(), std::vector<std::string>{"KV_T_OURS"});
}

}  // namespace
}  // namespace korvanta::env
