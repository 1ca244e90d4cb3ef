#pragma once
// local_settings.json: per-machine preferences, one JSON object of boolean keys.
// Nothing is cached: every read loads the file, every change rewrites it whole
// (through files::replace_file, under one process-wide lock and a lock on the
// folder, so a crash or two writers at once lose nothing). Folder 0700, file 0600.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/util/app_identity.hpp"
#include "korvanta/util/json.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::settings {

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, joined with the identifier;
// none when neither resolves.
std::optional<std::filesystem::path> app_config_dir();

// The settings object held in the file's text; an empty object when the text is not
// UTF-8, starts with a byte-order mark, is not JSON or not a JSON object.
json::Value parse_local_settings(std::string_view text);

class LocalSettingsFile {
 public:
  // The application's configuration directory (app_config_dir()).
  static LocalSettingsFile for_app();
  // A fixed directory (tests); none behaves as an unresolvable directory.
  explicit LocalSettingsFile(std::optional<std::filesystem::path> config_dir);

  // Creates the directory (failure ignored) and answers the file path.
  std::optional<std::filesystem::path> local_settings_path() const;
  // The object in the file; an empty object on any problem.
  json::Value load_local_settings() const;

  bool read_bool_setting(std::string_view key, bool default_value) const;
  bool read_filter_secrets() const { return read_bool_setting("filter_secrets", false); }

  // Errors: "Could not resolve app config dir", "Failed to write settings: {}".
  Result<void> write_bool_setting(std::string_view key, bool value) const;
  Result<void> write_filter_secrets(bool value) const { return write_bool_setting("filter_secrets", value); }

  // At start: the folder and file made private (an earlier version made them
  // readable by all) and the new files of writes a kill interrupted removed.
  void tidy_at_start() const;

 private:
  std::optional<std::filesystem::path> dir_;
};

}  // namespace korvanta::settings
