#pragma once
// Keeps the native process small: it is a tray program that stays up all day.

namespace korvanta::app {

// Call first thing in main, before any thread exists (it writes the environment
// and the allocator's settings): at most two malloc arenas instead of eight per
// core, a thread stack size that fits what our threads do, and no GPU buffer
// renderer in WebKit (the pages are drawn without hardware acceleration, so it
// would only load a software GL driver and its threads), and no GL driver in
// this process at all while that holds.
void limit_process_memory();

}  // namespace korvanta::app
