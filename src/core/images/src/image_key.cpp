/*
 * Accepts a key by comparing it with the organization's exact folder prefix, then checking what
 * follows.
 */
#include "korvanta/images/image_key.hpp"

#include <string>

namespace korvanta::images {

Result<void> check_image_key(std::string_view key, std::string_view organization_id) {
  std::string prefix = "images/";
  prefix.append(organization_id).append("/");
  // An empty organization would otherwise make "images//" a valid prefix.
  if (organization_id.empty() || !key.starts_with(prefix)) return fail(KEY_REFUSED);
  const std::string_view rest = key.substr(prefix.size());
  if (rest.empty() || rest == "." || rest == ".." || rest.find('/') != std::string_view::npos) {
    return fail(KEY_REFUSED);
  }
  return {};
}

}  // namespace korvanta::images
