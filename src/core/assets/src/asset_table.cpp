#include "korvanta/assets/asset_table.hpp"

namespace korvanta::assets {

AssetTable make_asset_table(std::span<const EmbeddedAsset> rows, std::vector<std::string> csp_script_hashes) {
  AssetTable table;
  table.rows = rows;
  table.by_path.reserve(rows.size());
  for (const auto& row : rows) table.by_path.emplace(row.path, &row);
  table.csp_script_hashes = std::move(csp_script_hashes);
  return table;
}

AssetTable build_embedded_asset_table() {
  std::vector<std::string> hashes;
  hashes.reserve(generated::kCspScriptHashCount);
  for (std::size_t i = 0; i < generated::kCspScriptHashCount; ++i) {
    hashes.emplace_back(generated::kCspScriptHashes[i]);
  }
  return make_asset_table(std::span<const EmbeddedAsset>(generated::kRows, generated::kRowCount), std::move(hashes));
}

const AssetTable& embedded_assets() {
  static const AssetTable table = build_embedded_asset_table();
  return table;
}

}  // namespace korvanta::assets
