#pragma once
// Every GTK/WebKit callback of the shell runs its body through guarded(): an
// exception (out of memory included) must never unwind through C frames. It is
// reported on stderr without allocating and the callback answers `fallback`.
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace korvanta::shell {

template <typename R, typename F>
R guarded(const char* where, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "❌ %s failed: out of memory\n", where);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "❌ %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "❌ %s failed\n", where);
  }
  return fallback;
}

template <typename F>
void guarded(const char* where, F&& body) noexcept {
  guarded(where, 0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace korvanta::shell
