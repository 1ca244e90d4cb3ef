#pragma once
// One feed server, our key, a foreign key and a package per test, plus a run
// of korvanta-update-once against a fresh target.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app/child_process.hpp"
#include "../commands/temp_dir.hpp"
#include "feed_server.hpp"
#include "signing_kit.hpp"

namespace korvanta::update::testing {

struct ToolRun {
  int exit_code = -1;
  std::vector<std::string> out, err;  // lines
};

struct FileState {
  std::string bytes;
  ino_t inode = 0;
  mode_t mode = 0;
};
FileState state_of(const std::filesystem::path& path);
std::vector<std::string> names_in(const std::filesystem::path& dir);

// {"version": v, "packages": {machine: {"url", "size", "minisig"}}}
std::string manifest_json(const std::string& version, const std::string& url, std::uint64_t size,
                          const std::string& minisig, const std::string& machine = "");

class UpdateFeedTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // korvanta-update-once with our endpoint, key and CA; `extra` replaces or adds flags.
  ToolRun run_update(const std::vector<std::string>& extra = {}, const std::string& as_user = "");
  std::vector<std::string> base_args() const;

  korvanta::testing::TempDir keys_dir_;
  korvanta::testing::TempDir target_dir_;
  std::filesystem::path target_;
  TlsFiles tls_;
  std::unique_ptr<FeedServer> server_;
  std::unique_ptr<MinisignKey> ours_, foreign_;
  std::string package_;  // the new release's bytes
  static constexpr mode_t kTargetMode = 0751;
  static constexpr const char* kOldProgram = "#!/bin/sh\necho old release\n";
};

}  // namespace korvanta::update::testing
