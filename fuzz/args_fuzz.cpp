// Argument text from a page: the nesting guard, the JSON parse and every reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "korvanta/commands/args.hpp"
#include "korvanta/util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The guard runs on the raw text before the parse, so text nested beyond its limit never reaches
  // the parser.
  if (!korvanta::commands::json_nesting_within(text)) return 0;
  // Without exceptions, malformed JSON comes back as a discarded value, which the next check
  // drops.
  const auto value = korvanta::json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  const korvanta::commands::Args args("fuzz", value);
  // Results are thrown away: the readers only have to survive wrong types and absent keys.
  for (const char* key : {"id", "limit", "query", "enabled", "updates", "days", ""}) {
    (void)args.string(key);
    (void)args.i64(key);
    (void)args.i32(key);
    (void)args.optional_i64(key);
    (void)args.optional_i32(key);
    (void)args.optional_string(key);
    (void)args.boolean(key);
    (void)args.number(key);
    (void)args.any(key);
  }
  (void)korvanta::commands::describe_json_value(value);
  (void)korvanta::json::dump(value);
  return 0;
}
