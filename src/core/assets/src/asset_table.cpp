/*
 * Indexes asset rows by path without copying them, so the rows must outlive the table.
 */
#include "korvanta/assets/asset_table.hpp"

namespace korvanta::assets {

AssetTable make_asset_table(std::span<const EmbeddedAsset> rows, std::vector<std::string> csp_script_hashes) {
  AssetTable table;
  table.rows = rows;
  table.by_path.reserve(rows.size());
  // Keys and pointers both refer into rows. If a path occurs twice, emplace keeps the first row.
  for (const auto& row : rows) table.by_path.emplace(row.path, &row);
  table.csp_script_hashes = std::move(csp_script_hashes);
  return table;
}

}  // namespace korvanta::assets
