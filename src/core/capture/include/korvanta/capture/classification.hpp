#pragma once
// Turning a captured text into a clip about to be stored.
#include <string>
#include <string_view>

#include "korvanta/db/records.hpp"
#include "korvanta/util/datetime.hpp"

namespace korvanta::capture {

// "url", "email", "numeric" or "text", by the first rule that matches.
std::string classify_content_type(std::string_view text);

// The clip for a text: MD5 hash, content type, capture time; no tags, no organization.
db::NewClipboardEntry new_clipboard_entry(std::string text, std::string source_app, std::string source_window,
                                          UtcDateTime captured_at = UtcDateTime::now());

}  // namespace korvanta::capture
