/*
 * Turns a clipboard update payload into JSON text by copying its five fields into an ordered
 * object and dumping that.
 */
#include "korvanta/capture/update_payload.hpp"

#include "korvanta/util/json.hpp"

namespace korvanta::capture {

std::string to_json(const ClipboardUpdatePayload& payload) {
  json::Ordered o = json::Ordered::object();
  o["text"] = payload.text;
  o["timestamp"] = payload.timestamp;
  o["content_type"] = payload.content_type;
  o["source_app"] = payload.source_app;
  o["source_window"] = payload.source_window;
  return json::dump(o);
}

}  // namespace korvanta::capture
