#include "korvanta/app/process_memory.hpp"

#include <malloc.h>
#include <pthread.h>

#include <string>

#include "korvanta/util/env.hpp"

namespace korvanta::app {
namespace {

// Our threads run asio tasks (database, HTTP, PNG coding); none recurses deeply.
// The context thread asks for its own 8 MiB explicitly.
constexpr std::size_t kThreadStackBytes = 1024 * 1024;
constexpr int kMallocArenas = 2;

bool is_set_and_not_zero(const std::string& name) {
  const auto value = env::get(name);
  return value && !value->empty() && *value != "0";
}

void keep_gl_out_of_this_process() {
  // A setting the user made wins.
  env::set_for_own_libraries("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Without GPU buffers nothing here draws with GL, yet two things would
  // still load the GL driver (with Mesa's software one, LLVM: ~8 MB of
  // relocated, private pages): GDK probes GLX for its visuals at start, and
  // WebKit opens an EGL display only to ask it for the render node it hands
  // the web process, which it asks of this variable first.
  if (!is_set_and_not_zero("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
  env::set_for_own_libraries("GDK_GL", "disable");
  env::set_for_own_libraries("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
}

}  // namespace

void limit_process_memory() {
  mallopt(M_ARENA_MAX, kMallocArenas);  // NOLINT(concurrency-mt-unsafe): before any thread
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    if (pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0) pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  keep_gl_out_of_this_process();
}

}  // namespace korvanta::app
