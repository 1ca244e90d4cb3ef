#pragma once
// Test-time material for the update tests: a throwaway TLS certificate made by
// `openssl req -x509` and minisign keys and signatures made by the real minisign.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "../commands/temp_dir.hpp"

namespace korvanta::update::testing {

// Runs a program (absolute path) with the given arguments; standard output on
// success, an exception naming the command and its error output otherwise.
std::string run_tool(const std::string& program, const std::vector<std::string>& args);

struct TlsFiles {
  std::filesystem::path cert, key;
};
// A self-signed certificate for 127.0.0.1, valid for a day.
TlsFiles make_tls_files(const std::filesystem::path& dir);

class MinisignKey {
 public:
  // `minisign -G -W`: a key pair without a password, in dir/<name>.pub and .sec.
  MinisignKey(const std::filesystem::path& dir, const std::string& name);
  // What the configuration holds: Base64 of the public-key file.
  std::string pubkey_base64() const;
  // The signature file's text for `data` (written to a file beside the keys).
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path pub_, sec_, dir_;
  std::string name_;
};

std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

using ::korvanta::testing::read_whole_file;
void write_file(const std::filesystem::path& path, std::string_view data);

// Replaces line `index` (0-based) of a multi-line text.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line);
std::string line_of(const std::string& text, std::size_t index);

}  // namespace korvanta::update::testing
