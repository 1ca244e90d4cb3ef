#pragma once
// Test rows compressed on the spot with the real encoder.
#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "korvanta/assets/asset_table.hpp"

namespace korvanta::assets::testing {

inline std::vector<unsigned char> brotli_compress(const std::string& plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Owns the paths and compressed bytes that the rows point into.
class FakeRows {
 public:
  void add(const std::string& path, const std::string& plain) {
    paths_.push_back(path);
    data_.push_back(brotli_compress(plain));
    rows_.push_back({paths_.back(), data_.back(), plain.size()});
  }
  AssetTable table() const { return make_asset_table(rows_); }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<unsigned char>> data_;
  std::vector<EmbeddedAsset> rows_;
};

}  // namespace korvanta::assets::testing
