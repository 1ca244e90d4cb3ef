#pragma once
// The content_hash of an edited clip: SipHash-1-3 with zero keys over the
// UTF-8 bytes followed by 0xFF, as lower-case hex without leading zeros.
#include <string>
#include <string_view>

namespace korvanta::clips {

std::string edit_hash(std::string_view text);

}  // namespace korvanta::clips
