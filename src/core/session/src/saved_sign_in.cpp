/*
 * Carries the signed-in organization from one run to the next through a small JSON file. At start
 * the file is read once into a mutex-guarded slot, and an observer on the user session then
 * rewrites or removes it after each change. The slot keeps the value from start, so later sign-ins
 * alter the file but not what organization_saved_at_start answers.
 */
#include "korvanta/session/saved_sign_in.hpp"

#include <mutex>

#include "korvanta/session/user_session.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/private_files.hpp"
#include "korvanta/util/text.hpp"

namespace korvanta::session {
namespace fs = std::filesystem;
namespace {

// The file holds one small object; anything larger is not ours.
constexpr std::size_t kLongestFile = 64 * 1024;

struct Kept {
  std::mutex lock;
  std::optional<std::string> at_start;
};

Kept& kept() {
  static Kept k;
  return k;
}

void save(const fs::path& file, const std::optional<UserSession>& now) {
  if (!now) {
    std::error_code ec;
    // remove also returns false when there was no file, but leaves ec clear, so signing out twice
    // prints nothing.
    if (!fs::remove(file, ec) && ec) console::err("⚠️ Could not forget the saved sign-in: " + ec.message());
    return;
  }
  if (auto made = files::make_private_dir(file.parent_path()); !made) {
    console::err("⚠️ Could not save the sign-in: " + made.error());
    return;
  }
  const json::Value saved = {{"organization_id", now->organization_id}};
  if (auto written = files::replace_file(file, json::dump(saved)); !written) {
    console::err("⚠️ Could not save the sign-in: " + written.error());
  }
}

}  // namespace

std::optional<fs::path> default_saved_sign_in_file() {
  auto state = files::app_state_dir();
  if (!state) return std::nullopt;
  return *state / "signed-in.json";
}

Result<std::optional<std::string>> read_saved_sign_in(const fs::path& file) {
  auto bytes = files::read_own_file(file, kLongestFile);
  if (!bytes) return bytes.failure();
  if (!*bytes) return std::optional<std::string>();
  const json::Value saved = json::Value::parse(**bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is no object either, so
  // "{" and "[]" both end here.
  if (!saved.is_object()) return fail("not a JSON object");
  const auto organization = saved.find("organization_id");
  if (organization == saved.end() || !organization->is_string()) return fail("no organization_id text");
  std::string value = organization->get<std::string>();
  if (value.empty() || !text::is_valid_utf8(value)) return fail("no organization_id text");
  return std::optional<std::string>(std::move(value));
}

void keep_sign_in_saved(const fs::path& file) {
  auto read = read_saved_sign_in(file);
  if (!read) console::err("⚠️ Saved sign-in not read (" + read.error() + "): " + file.string());
  {
    const std::lock_guard guard(kept().lock);
    kept().at_start = read ? std::move(*read) : std::nullopt;
  }
  // Registered only after the read, or a sign-in could overwrite the file before its old content
  // was seen. The lambda copies the path because it outlives this call.
  observe_user_session([file](const std::optional<UserSession>& now) { save(file, now); });
}

std::optional<std::string> organization_saved_at_start() {
  const std::lock_guard guard(kept().lock);
  return kept().at_start;
}

void stop_keeping_sign_in_for_testing() {
  // Takes the lock observers run under, so a save in progress finishes before this returns.
  observe_user_session(nullptr);
  const std::lock_guard guard(kept().lock);
  kept().at_start.reset();
}

}  // namespace korvanta::session
