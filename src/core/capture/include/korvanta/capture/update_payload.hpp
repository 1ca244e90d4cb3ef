#pragma once
// The payload of the "clipboard-update" event.
#include <cstdint>
#include <string>

namespace korvanta::capture {

inline constexpr const char* CLIPBOARD_UPDATE_EVENT = "clipboard-update";

struct ClipboardUpdatePayload {
  std::string text;             // the clip text untrimmed, "[image]" for an image
  std::uint64_t timestamp = 0;  // whole seconds since the Unix epoch
  std::string content_type;     // "text" or "image"
  std::string source_app;
  std::string source_window;
};

// Compact JSON object with the five members in field order.
std::string to_json(const ClipboardUpdatePayload& payload);

}  // namespace korvanta::capture
