#pragma once
// JSON helpers on nlohmann-json: compact text that never throws.
#include <nlohmann/json.hpp>
#include <string>

namespace korvanta::json {

using Value = nlohmann::json;            // objects keep keys sorted (byte order)
using Ordered = nlohmann::ordered_json;  // objects keep insertion order (record field order)

// Compact text (no blanks); invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const Value& v);
std::string dump(const Ordered& v);

}  // namespace korvanta::json
