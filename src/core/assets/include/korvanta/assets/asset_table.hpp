#pragma once
// The built front end, compiled into the program: one row per file of the
// build output, stored Brotli-compressed, plus the scripts' CSP hashes.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvanta::assets {

struct EmbeddedAsset {
  std::string_view path;                // absolute, e.g. "/index.html"
  std::span<const unsigned char> data;  // Brotli-compressed bytes
  std::size_t plain_size;               // size after decompression
};

// The table record handed to the application context once per start.
struct AssetTable {
  std::span<const EmbeddedAsset> rows;
  std::unordered_map<std::string_view, const EmbeddedAsset*> by_path;
  // 'sha256-<base64>' of the main bundle, then of every lazily loaded chunk.
  std::vector<std::string> csp_script_hashes;
  // Per-page hashes (none: no page carries inline hashes of its own).
  std::map<std::string, std::vector<std::string>> csp_page_hashes;
};

// Builds the record over any set of rows (the embedded ones, or a test's).
AssetTable make_asset_table(std::span<const EmbeddedAsset> rows, std::vector<std::string> csp_script_hashes = {});

// The table compiled into this program: these and the generated rows are in
// korvanta_asset_table, which only the shell and the test host link.
// The record over the rows compiled into this program.
AssetTable build_embedded_asset_table();
// One shared instance of the above, built on first use (thread-safe).
const AssetTable& embedded_assets();

namespace generated {
extern const EmbeddedAsset kRows[];
extern const std::size_t kRowCount;
extern const std::string_view kCspScriptHashes[];
extern const std::size_t kCspScriptHashCount;
}  // namespace generated

}  // namespace korvanta::assets
