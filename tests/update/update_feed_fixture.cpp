/*
 * Sets up an update from start to finish on the local machine: a TLS feed server, two signing
 * keys, a package and an old program to replace. A test publishes routes on the server, calls
 * run_update() to start the updater as a child process, and compares its output lines and the
 * target's state before and after. SetUp() builds everything anew for each test, so no routes or
 * files carry over.
 */
#include "update_feed_fixture.hpp"

#include <csignal>
#include <sstream>

#include "korvanta/update/manifest.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::update::testing {
namespace {

// A final newline adds no empty entry, and empty output gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

FileState state_of(const std::filesystem::path& path) {
  struct stat st {};
  // A path that cannot be examined gives the default state: no bytes, inode 0, mode 0.
  if (::stat(path.c_str(), &st) != 0) return {};
  // The mask drops the file-type bits, so a regular file's 0100751 compares equal to 0751.
  return FileState{read_whole_file(path), st.st_ino, static_cast<mode_t>(st.st_mode & 07777)};
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting makes the result comparable with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string manifest_json(const std::string& version, const std::string& url, std::uint64_t size,
                          const std::string& minisig, const std::string& machine) {
  json::Value m;
  m["version"] = version;
  m["notes"] = "ignored by the updater";
  m["packages"][machine.empty() ? this_machine_key() : machine] = {{"url", url}, {"size", size}, {"minisig", minisig}};
  return json::dump(m);
}

void UpdateFeedTest::SetUp() {
  // The feed server writes to clients that may hang up early (a manifest over the
  // cap): a write to a closed socket must be an error, not the end of the test.
  std::signal(SIGPIPE, SIG_IGN);
  // Comes before the server, which is given the paths of these files.
  tls_ = make_tls_files(keys_dir_.path());
  server_ = std::make_unique<FeedServer>(tls_.cert.string(), tls_.key.string());
  ours_ = std::make_unique<MinisignKey>(keys_dir_.path(), "ours");
  foreign_ = std::make_unique<MinisignKey>(keys_dir_.path(), "foreign");
  // 10 + 17 + 4000 + 1 = 4028 bytes. Expected messages in the feed cases quote this size, so a
  // change here must be made there too.
  package_ = "#!/bin/sh\necho new release\n" + std::string(4000, '#') + "\n";
  target_ = target_dir_.path() / "korvanta";
  write_file(target_, kOldProgram);
  // Set explicitly because the mode of a newly created file depends on the umask.
  std::filesystem::permissions(target_, static_cast<std::filesystem::perms>(kTargetMode));
}

std::vector<std::string> UpdateFeedTest::base_args() const {
  return {"--endpoint", server_->url("/manifest.json"),
          "--pubkey",   ours_->pubkey_base64(),
          "--ca-file",  tls_.cert.string(),
          "--target",   target_.string()};
}

ToolRun UpdateFeedTest::run_update(const std::vector<std::string>& extra, const std::string& as_user) {
  std::vector<std::string> args = base_args();
  // A flag given again in `extra` replaces ours.
  for (std::size_t i = 0; i + 1 < extra.size(); i += 2) {
    bool replaced = false;
    for (std::size_t j = 0; j + 1 < args.size(); j += 2) {
      if (args[j] == extra[i]) {
        args[j + 1] = extra[i + 1];
        replaced = true;
      }
    }
    if (!replaced) args.insert(args.end(), {extra[i], extra[i + 1]});
  }
  std::string program = KORVANTA_UPDATE_ONCE;
  if (!as_user.empty()) {
    // Runs before `program` is reassigned, so the updater's path lands after "--" and its flags
    // are not read as runuser's own.
    args.insert(args.begin(), {"-u", as_user, "--", program});
    program = "/usr/sbin/runuser";
  }
  korvanta::testing::ChildOptions options;
  options.args = args;
  options.env = korvanta::testing::environment_without({});
  const auto r = korvanta::testing::run_child(program, options, std::chrono::seconds(60));
  return ToolRun{r.exit_code, lines(r.out), lines(r.err)};
}

}  // namespace korvanta::update::testing
