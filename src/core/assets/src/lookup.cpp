/*
 * Turns a request path into a decoded asset with its content type. find_asset picks the row
 * through a chain of fallbacks, then lookup decompresses it and derives the type from the path of
 * that row, not from the request. Nothing is cached, so each call decompresses again.
 */
#include "korvanta/assets/lookup.hpp"

#include <array>
#include <utility>

#include "korvanta/assets/brotli.hpp"

namespace korvanta::assets {
namespace {

const EmbeddedAsset* find_exact(const AssetTable& table, const std::string& path) {
  auto it = table.by_path.find(path);
  return it == table.by_path.end() ? nullptr : it->second;
}

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string path(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  // A request for "/" is empty by now and becomes "/index.html" after the next line. The check
  // also keeps front() from being called on an empty string.
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');

  // For "/docs/" this tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html". The
  // last one means that an unknown path is answered with the main page rather than an error.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* row = find_exact(table, candidate)) return row;
  }
  return nullptr;
}

Result<ServedAsset> lookup(const AssetTable& table, std::string_view request_path) {
  const EmbeddedAsset* row = find_asset(table, request_path);
  if (row == nullptr) return fail("Asset not found: " + std::string(request_path));
  // plain_size lets the decoder reserve the full output at once; a wrong value costs a resize but
  // does not change the result.
  auto body = brotli_decompress(row->data, row->plain_size);
  if (!body) return fail("Asset " + std::string(row->path) + " could not be decoded: " + body.error());
  return ServedAsset{std::string(row->path), std::string(content_type_for(row->path)), std::move(*body)};
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension starts at the last dot and is compared with case, so "/app.min.js" gives ".js"
  // while "/LOGO.PNG" falls through to the default type.
  const std::string_view ext = path.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace korvanta::assets
