// The table compiled into this program (library korvanta_asset_table, built
// from the front end's output).
#include "korvanta/assets/asset_table.hpp"
#include "korvanta/assets/lookup.hpp"

namespace korvanta::assets {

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

Result<ServedAsset> lookup(std::string_view request_path) { return lookup(embedded_assets(), request_path); }

}  // namespace korvanta::assets
