#pragma once
// The one reply of a command call.
#include <string>

#include "korvanta/util/json.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::commands {

struct Reply {
  bool ok = false;
  // ok: the success value as compact JSON text; otherwise the bare error text.
  std::string text;

  static Reply success(std::string json_text) { return Reply{true, std::move(json_text)}; }
  static Reply error(std::string message) { return Reply{false, std::move(message)}; }
};

// What a body returns: the success value as compact JSON text, or the error text.
using BodyResult = Result<std::string>;

// Success values. Records keep their field order (Ordered); generic objects
// list their keys sorted (Value).
inline BodyResult ok_json(const json::Value& v) { return json::dump(v); }
inline BodyResult ok_json(const json::Ordered& v) { return json::dump(v); }
inline BodyResult ok_null() { return std::string("null"); }

// What the page receives for a reply: {"ok":true,"value":<JSON>} or
// {"ok":false,"error":"<text>"}. A success is wrapped in its own buffer (a
// list of clips is the largest reply, and copying it is most of its cost).
std::string reply_envelope(Reply reply);

}  // namespace korvanta::commands
