#pragma once
// SIGTERM and SIGINT, caught from the first line of main until the process
// ends: a signal never ends the program with the default action, whether it
// comes while the database opens, while the event loop runs or during the
// orderly end. The handler only makes one descriptor readable; the start-up
// steps and the event loop look at that descriptor, and the program then ends
// in order with 0; a second signal ends it at once. A handler, unlike a
// blocked signal mask, is not handed to the programs the program starts: each
// of them gets the default action back when it executes.
namespace korvanta::app::stop_signals {

// Installs the handler for both signals. Call first in main, before any thread.
void catch_from_now();

// Readable from the first stop signal on, for good (never drained); -1 before
// catch_from_now() or when the kernel gave no descriptor.
int fd();

// Whether a stop signal has arrived.
bool requested();

// The orderly end has begun (after a stop signal, or the tray's Quit): a stop
// signal from now on, like a second one at any time, ends the process at once
// with 0 instead of waiting for the end.
void end_begins();

}  // namespace korvanta::app::stop_signals
