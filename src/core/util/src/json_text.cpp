/*
 * Writes JSON on one line, leaves non-ASCII text unescaped, and replaces invalid UTF-8 instead of
 * throwing.
 */
#include "korvanta/util/json.hpp"

namespace korvanta::json {

std::string dump(const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); }
std::string dump(const Ordered& v) { return v.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

}  // namespace korvanta::json
