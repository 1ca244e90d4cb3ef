/*
 * Wraps a reply for the page: error text goes through the JSON writer to be escaped, while a
 * success is already JSON and is only framed.
 */
#include "korvanta/commands/reply.hpp"

#include <string_view>

namespace korvanta::commands {

std::string reply_envelope(Reply reply) {
  if (!reply.ok) {
    json::Ordered body = json::Ordered::object();
    body["ok"] = false;
    body["error"] = std::move(reply.text);
    return json::dump(body);
  }
  constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
  std::string out = std::move(reply.text);
  // Reserves the final size, so the two additions below do not reallocate.
  out.reserve(out.size() + kHead.size() + 1);
  out.insert(0, kHead);
  out += '}';
  return out;
}

}  // namespace korvanta::commands
