// korvanta-update-once: the start-up update task's body, run once at once.
//   korvanta-update-once [--endpoint URL] [--pubkey BASE64] [--ca-file PEM] [--target FILE]
// Flags left out keep the build's own configuration (and this program's own
// file as the target). Test-only limits: --connect-timeout-ms, --total-timeout-ms,
// --low-speed-time-s, --max-package-bytes.
// Exit code 0 when the attempt succeeded (also when the check failed), 1 when
// it failed, 2 on a usage error.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "korvanta/update/built_in.hpp"
#include "korvanta/update/silent_update.hpp"
#include "korvanta/update/tasks.hpp"

namespace {

bool parse_count(std::string_view text, long long& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvanta;
  update::UpdaterSettings settings = update::built_in_updater_settings();
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: missing value after %s\n", argv[i]);
      return 2;
    }
    const std::string value = argv[++i];
    long long n = 0;
    const bool numeric = parse_count(value, n);
    if (flag == "--endpoint") {
      settings.endpoints = {value};
    } else if (flag == "--pubkey") {
      settings.pubkey = value;
    } else if (flag == "--ca-file") {
      settings.ca_file = value;
    } else if (flag == "--target") {
      settings.target = value;
    } else if (flag == "--connect-timeout-ms" && numeric) {
      settings.manifest_limits.connect_timeout = settings.package_limits.connect_timeout = std::chrono::milliseconds(n);
    } else if (flag == "--total-timeout-ms" && numeric) {
      settings.manifest_limits.total_timeout = settings.package_limits.total_timeout = std::chrono::milliseconds(n);
    } else if (flag == "--low-speed-time-s" && numeric) {
      settings.package_limits.low_speed_time = std::chrono::seconds(n);
    } else if (flag == "--max-package-bytes" && numeric) {
      settings.package_limits.max_bytes = static_cast<std::uint64_t>(n);
    } else {
      std::fprintf(stderr, "usage: unknown flag or bad value: %s %s\n", argv[i - 1], value.c_str());
      return 2;
    }
  }
  return update::startup_update_once([&settings] { return update::silent_update(settings); }) ? 0 : 1;
}
