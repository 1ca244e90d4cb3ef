#pragma once
// Serving the embedded front end: path lookup with its fallbacks, content type
// by extension, and decompression per request (no cache).
#include <string>
#include <string_view>

#include "korvanta/assets/asset_table.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::assets {

struct ServedAsset {
  std::string path;          // the row that answered, e.g. "/index.html"
  std::string content_type;  // e.g. "text/html"
  std::string body;          // the plain bytes
};

// The row for a request path (query and fragment already removed): one
// trailing "/" dropped, empty means index.html, then the exact path, the path
// + ".html", the path + "/index.html", and finally "/index.html".
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// find_asset, then decompression. Errors: "Asset not found: {path}" (only a
// table without "/index.html") or the decoder's error.
Result<ServedAsset> lookup(const AssetTable& table, std::string_view request_path);
// The same over the embedded table (in korvanta_asset_table).
Result<ServedAsset> lookup(std::string_view request_path);

// Content type for a file name by its extension ("application/octet-stream"
// for unknown ones).
std::string_view content_type_for(std::string_view path);

}  // namespace korvanta::assets
