// Black-box runs of the built program: the exit codes of the start-up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../commands/temp_dir.hpp"
#include "child_process.hpp"
#include "korvanta/testing/test_database.hpp"

namespace korvanta::testing {
namespace {

constexpr auto kLimit = std::chrono::seconds(90);

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An environment with no display, no database URL and per-test user folders.
std::map<std::string, std::string> headless_env(const TempDir& home,
                                                const std::map<std::string, std::string>& add = {}) {
  auto env = environment_without({"DATABASE_URL", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                  "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"},
                                 add);
  env["HOME"] = home.path().string();
  return env;
}

TEST(ProgramTest, WithoutDatabaseUrlItReportsAndExitsWithOne) {
  TempDir cwd;  // empty: no .env here, and none above a fresh temporary folder
  ChildOptions o;
  o.env = headless_env(cwd);
  o.working_dir = cwd.path().string();
  const auto r = run_child(KORVANTA_PROGRAM, o, kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(lines(r.err), std::vector<std::string>{
                              "❌ Database setup failed: DATABASE_URL not set (no .env and no baked credential)"});
  ASSERT_FALSE(lines(r.out).empty());
  EXPECT_EQ(lines(r.out).front(), "🚀 Initializing Korvanta...");
}

TEST(ProgramTest, AnUnreachableDatabaseExitsWithOne) {
  TempDir cwd;
  ChildOptions o;
  // Port 1 on loopback refuses at once; the pool gives up within its acquire time-out.
  o.env = headless_env(cwd, {{"DATABASE_URL", "postgres://nobody:secret@127.0.0.1:1/none?connect_timeout=2"}});
  o.working_dir = cwd.path().string();
  const auto r = run_child(KORVANTA_PROGRAM, o, kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(lines(r.err)[0].starts_with("❌ Database setup failed: ")) << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << "the password reached the console";
}

TEST(ProgramTest, WithADatabaseButNoDisplayItExitsWith101) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  TempDir cwd;
  ChildOptions o;
  o.env = headless_env(cwd, {{"DATABASE_URL", db.url()}});
  o.working_dir = cwd.path().string();
  const auto r = run_child(KORVANTA_PROGRAM, o, kLimit);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 101) << r.out << r.err;
  EXPECT_EQ(r.err.find("Database setup failed"), std::string::npos) << r.err;
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(lines(r.out).front(), "🚀 Initializing Korvanta...");
}

TEST(ProgramTest, DatabaseUrlFromADotEnvInAParentFolder) {
  TestDatabase db;
  ASSERT_TRUE(db.ok());
  TempDir root;
  std::ofstream(root.path() / ".env") << "# test\nDATABASE_URL=" << db.url() << "\n";
  const auto cwd = root.path() / "sub" / "dir";
  std::filesystem::create_directories(cwd);
  ChildOptions o;
  o.env = headless_env(root);
  o.working_dir = cwd.string();
  const auto r = run_child(KORVANTA_PROGRAM, o, kLimit);
  ASSERT_FALSE(r.timed_out);
  // Past the database step, so the .env was read; then no display.
  EXPECT_EQ(r.exit_code, 101) << r.out << r.err;
}

}  // namespace
}  // namespace korvanta::testing
