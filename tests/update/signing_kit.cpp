/*
 * Makes the update tests' key material by running the real openssl and minisign programs as child
 * processes and reading back the files they write. Signing follows one path: the data goes to a
 * file beside the keys, minisign signs it, and the signature text is returned. The Base64 and line
 * helpers then let a test take such a text apart, change one field and reassemble it.
 */
#include "signing_kit.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../app/child_process.hpp"

namespace korvanta::update::testing {

std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  korvanta::testing::ChildOptions options;
  options.args = args;
  options.env = korvanta::testing::environment_without({});
  const auto r = korvanta::testing::run_child(program, options, std::chrono::seconds(60));
  if (r.exit_code != 0) {
    std::string cmd = program;
    for (const auto& a : args) cmd += " " + a;
    throw std::runtime_error(cmd + " failed: " + r.err);
  }
  return r.out;
}

TlsFiles make_tls_files(const std::filesystem::path& dir) {
  TlsFiles files{dir / "feed-cert.pem", dir / "feed-key.pem"};
  // -nodes leaves the key unencrypted, so nothing waits for a passphrase. The address is also
  // given as a subjectAltName because TLS clients match an IP host against that entry.
  run_tool("/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                "-keyout", files.key.string(), "-out", files.cert.string()});
  return files;
}

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name)
    : pub_(dir / (name + ".pub")), sec_(dir / (name + ".sec")), dir_(dir), name_(name) {
  run_tool("/usr/bin/minisign", {"-G", "-W", "-f", "-p", pub_.string(), "-s", sec_.string()});
}

// Encodes the whole file, comment line included, so the key line inside ends up in Base64 twice.
std::string MinisignKey::pubkey_base64() const { return base64_encode(read_whole_file(pub_)); }

std::string MinisignKey::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  // Shared by all keys in the process, so repeated signing never reuses a file name.
  static std::atomic<int> counter{0};
  const auto file = dir_ / (name_ + "-signed-" + std::to_string(counter.fetch_add(1)));
  const auto sig = std::filesystem::path(file.string() + ".minisig");
  write_file(file, data);
  std::vector<std::string> args{"-S", "-s",         sec_.string(), "-m",           file.string(),
                                "-x", sig.string(), "-t",          trusted_comment};
  if (legacy) args.push_back("-l");
  run_tool("/usr/bin/minisign", args);
  return read_whole_file(sig);
}

std::string base64_encode(std::string_view bytes) {
  // Every 3 bytes become 4 characters, rounded up, plus one for the NUL that EVP_EncodeBlock
  // appends: 42 bytes need 57, and resizing to n = 56 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64_decode(std::string_view text) {
  std::string out(3 * text.size() / 4 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad Base64 in a test fixture");
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (text.ends_with("==")) {
    // "QQ==" decodes to n = 3, of which only the first byte is data.
    len -= 2;
  } else if (text.ends_with("=")) {
    len -= 1;
  }
  out.resize(len);
  return out;
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string line_of(const std::string& text, std::size_t index) {
  std::istringstream in(text);
  std::string line;
  for (std::size_t i = 0; i <= index; ++i) std::getline(in, line);
  return line;
}

std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::istringstream in(text);
  std::string out, current;
  // Each line gets a newline back, even a last one that had none. An index past the end replaces
  // nothing.
  for (std::size_t i = 0; std::getline(in, current); ++i) out += (i == index ? line : current) + "\n";
  return out;
}

}  // namespace korvanta::update::testing
