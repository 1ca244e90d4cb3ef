#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "korvanta/util/env.hpp"

namespace korvanta::env {
namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotenv, AcceptedSyntax) {
  const auto p = parse_dotenv(
      "# comment\n\nA=1\nexport B = two words \nC='lit #$\\n'\nD=\"x\\ny\\\"z\"\nE=val # note\nF=\nA=again\r\n");
  EXPECT_FALSE(p.error);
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
  const auto dir = std::filesystem::temp_directory_path() / ("korvanta-dotenv-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub" / "deeper");
  { std::ofstream(dir / ".env") << "KV_T_NEW=from-file\nKV_T_SET=from-file\nKV_T_NEW=second\nbroken\nKV_T_LATE=x\n"; }
  ::setenv("KV_T_SET", "from-env", 1);
  ::unsetenv("KV_T_NEW");
  ::unsetenv("KV_T_LATE");
  EXPECT_EQ(find_dotenv_upwards(dir / "sub" / "deeper"), dir / ".env");
  const auto r = apply_dotenv_file(dir / ".env");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(get("KV_T_NEW"), "from-file");
  EXPECT_EQ(get("KV_T_SET"), "from-env");
  EXPECT_EQ(get("KV_T_LATE"), std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(EnvGet, NonBlankKeepsValueUntrimmedAndRejectsBlank) {
  ::setenv("KV_T_BLANK", " \t ", 1);
  ::setenv("KV_T_PADDED", "  x ", 1);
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
  EXPECT_EQ(names_set_for_own_libraries(), std::vector<std::string>{"KV_T_OURS"});
}

}  // namespace
}  // namespace korvanta::env
