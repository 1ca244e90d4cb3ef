#include "korvanta/app/search_index_task.hpp"

#include <asio/post.hpp>

#include "korvanta/db/search_index.hpp"

namespace korvanta::app {

void spawn_search_index_step(Runtime& runtime, std::shared_ptr<db::DbPool> pool) {
  if (!pool) return;
  asio::post(runtime.io(), [pool = std::move(pool)] { (void)db::ensure_search_index(*pool); });
}

}  // namespace korvanta::app
