#pragma once
// Console diagnostics: one whole line per call, never interleaved between threads.
#include <string_view>

namespace korvanta::console {

void out(std::string_view line);  // standard output
void err(std::string_view line);  // standard error

}  // namespace korvanta::console
