#pragma once
// GTK and WebKit objects belong to the event-loop thread. Builds with
// KORVANTA_THREAD_CHECKS abort, naming the entry, when one of them is used from
// another thread, so such a mistake fails a test at once instead of corrupting
// memory once in a while. Other builds check nothing.

namespace korvanta::shell {

// Called by the thread that runs the event loop, before it runs it.
void claim_event_loop_thread();

// Aborts (checking builds) when called off the event-loop thread once one is claimed.
#ifdef KORVANTA_THREAD_CHECKS
void expect_event_loop(const char* entry);
#else
inline void expect_event_loop(const char*) {}
#endif

}  // namespace korvanta::shell
