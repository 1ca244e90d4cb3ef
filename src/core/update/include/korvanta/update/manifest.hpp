#pragma once
// The update feed's manifest:
//   {"version": "<semver>", "packages": {"linux-x86_64": {"url", "size", "minisig"}}}
// Unknown fields are ignored.
#include <cstdint>
#include <string>
#include <string_view>

#include "korvanta/update/semver.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::update {

struct PackageEntry {
  std::string url;  // https only
  std::uint64_t size = 0;
  std::string minisig;  // text of the package's minisign signature file
};

struct Manifest {
  std::string version_text;
  SemVer version;
  PackageEntry package;  // the entry for this machine
};

// `machine` is the packages key, e.g. "linux-x86_64"; packages larger than
// `max_package_bytes` are refused here, before anything is downloaded.
Result<Manifest> parse_manifest(std::string_view text, std::string_view machine, std::uint64_t max_package_bytes);

// "linux-" + the running machine's architecture.
std::string this_machine_key();

}  // namespace korvanta::update
