#pragma once
// Which object keys the image commands may touch: only "images/{organization}/{name}"
// of the signed-in organization, where name is one segment other than "." and "..".
// A bare prefix test would let organization "acme" reach "images/acme/x/...", the
// images of an organization called "acme/x".
#include <string_view>

#include "korvanta/util/result.hpp"

namespace korvanta::images {

inline constexpr const char* KEY_REFUSED = "Image key is not in your organization's image folder";

Result<void> check_image_key(std::string_view key, std::string_view organization_id);

}  // namespace korvanta::images
