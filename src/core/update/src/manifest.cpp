/*
 * Turns the JSON update manifest into a version and the one package meant for the given machine.
 * Every field is checked for presence and type before it is read, and the first problem ends
 * parsing with its own message. The machine key comes from uname and has to match a key under
 * "packages".
 */
#include "korvanta/update/manifest.hpp"

#include <sys/utsname.h>

#include "korvanta/util/json.hpp"

namespace korvanta::update {
namespace {

// Returns null for a missing key; otherwise the pointer refers into the object and is valid only
// while that lives.
const json::Value* member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text, std::string_view machine, std::uint64_t max_package_bytes) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  const json::Value doc = json::Value::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail("the update manifest is not JSON");
  if (!doc.is_object()) return fail("the update manifest is not a JSON object");

  Manifest m;
  const auto* version = member(doc, "version");
  if (!version || !version->is_string()) return fail("the update manifest has no version");
  m.version_text = version->get<std::string>();
  auto parsed = parse_semver(m.version_text);
  // The parser's message starts with "invalid version", which is why the text before it ends in
  // "an".
  if (!parsed) return fail("the update manifest has an " + parsed.error());
  m.version = std::move(parsed).value();

  const auto* packages = member(doc, "packages");
  if (!packages || !packages->is_object()) return fail("the update manifest has no packages");
  const auto* entry = member(*packages, std::string(machine).c_str());
  if (!entry) return fail("the update manifest has no package for " + std::string(machine));
  if (!entry->is_object()) return fail("the update manifest's package for " + std::string(machine) + " is malformed");

  const auto* url = member(*entry, "url");
  const auto* size = member(*entry, "size");
  const auto* minisig = member(*entry, "minisig");
  if (!url || !url->is_string()) return fail("the update package has no url");
  // Negative, fractional and quoted sizes fail this test, so reading the value as 64-bit unsigned
  // cannot wrap.
  if (!size || !size->is_number_unsigned()) return fail("the update package has no size");
  if (!minisig || !minisig->is_string()) return fail("the update package has no minisig");
  m.package.url = url->get<std::string>();
  m.package.size = size->get<std::uint64_t>();
  m.package.minisig = minisig->get<std::string>();
  if (!m.package.url.starts_with("https://")) return fail("the update package address is not https");
  if (m.package.size == 0) return fail("the update package is empty");
  // Refuses an oversized package before any of it is downloaded.
  if (m.package.size > max_package_bytes) {
    return fail("the update package of " + std::to_string(m.package.size) + " bytes exceeds the limit of " +
                std::to_string(max_package_bytes) + " bytes");
  }
  return m;
}

// On a 64-bit x86 system this gives "linux-x86_64".
std::string this_machine_key() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

}  // namespace korvanta::update
