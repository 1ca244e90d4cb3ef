#include "korvanta/app/process_memory.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdlib>

namespace korvanta::app {
namespace {

// Our threads run asio tasks (database, HTTP, PNG coding); none recurses deeply.
// The context thread asks for its own 8 MiB explicitly.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;
constexpr int kMallocArenas = 2;

}  // namespace

void limit_process_memory() {
  mallopt(M_ARENA_MAX, kMallocArenas);  // NOLINT(concurrency-mt-unsafe): before any thread
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  // A setting the user made wins.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);  // NOLINT(concurrency-mt-unsafe): before any thread
}

}  // namespace korvanta::app
