/*
 * Checks which .env candidate the loader settles on and the exact progress lines it reports on the
 * way. Each test writes files below a throwaway root, calls run() to collect the reported lines
 * into one string, and compares that string whole, so order and repeats count too. The candidates
 * are relative paths, so SetUp has to move the working directory before a test calls run().
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvanta/util/load_env_file.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh tree root/a/b with the working directory at b, so the four
// candidates are b/.env (twice), a/.env and root/.env.
class LoadEnvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/korvanta-envtest.XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array, and root_ is
    // taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "a" / "b");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "a" / "b");
  }
  void TearDown() override {
    // Step out of the tree before deleting it, or the process would be left in a removed
    // directory.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void write(const fs::path& rel, const std::string& text) { std::ofstream(root_ / rel) << text; }
  std::string run() {
    std::string out;
    load_env_file([&](std::string_view line) {
      out += line;
      out += '\n';
    });
    return out;
  }

  fs::path root_;
  fs::path old_cwd_;
};

constexpr const char* kNone = "⚠️  No .env file found, using existing environment variables\n";

TEST_F(LoadEnvFile, NoFileAnywhere) { EXPECT_EQ(run(), kNone); }

TEST_F(LoadEnvFile, OnlyTheParentHasOne) {
  write("a/.env", "KORVANTA_ENVTEST_A=1\n");
  EXPECT_EQ(run(), "📁 Loading .env from: ../.env\n✅ Successfully loaded .env from: ../.env\n");
}

TEST_F(LoadEnvFile, UnparsableFileIsTriedTwiceThenReportedMissing) {
  write("a/b/.env", "this is not a pair\n");
  EXPECT_EQ(run(), std::string("📁 Loading .env from: .env\n📁 Loading .env from: ./.env\n") + kNone);
}

TEST_F(LoadEnvFile, UnparsableHereFallsBackToTheGrandparent) {
  // The quote is never closed, so both spellings of b/.env fail; a/.env does not exist and gets no
  // line.
  write("a/b/.env", "KEY='open\n");
  write(".env", "KORVANTA_ENVTEST_B=2\n");
  EXPECT_EQ(run(),
            "📁 Loading .env from: .env\n📁 Loading .env from: ./.env\n📁 Loading .env from: ../../.env\n"
            "✅ Successfully loaded .env from: ../../.env\n");
}

TEST_F(LoadEnvFile, NearestFileWinsAndTheEnvironmentIsLeftAlone) {
  write("a/b/.env", "KORVANTA_ENVTEST_C=here\n");
  write(".env", "KORVANTA_ENVTEST_C=grandparent\n");
  EXPECT_EQ(run(), "📁 Loading .env from: .env\n✅ Successfully loaded .env from: .env\n");
  // The environment is filled once at start; later reports never write it.
  EXPECT_EQ(std::getenv("KORVANTA_ENVTEST_C"), nullptr);
}

}  // namespace
}  // namespace korvanta
