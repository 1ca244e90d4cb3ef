#pragma once

namespace korvanta::http {

// Initialises libcurl once per process; safe from any thread, any number of times.
void ensure_global_init();

}  // namespace korvanta::http
