#include "korvanta/app/search_index_task.hpp"

#include <asio/post.hpp>

#include "korvanta/db/search_index.hpp"

namespace korvanta::app {

std::shared_ptr<db::LongTextPieces> spawn_search_index_step(Runtime& runtime, std::shared_ptr<db::DbPool> pool) {
  if (!pool) return nullptr;
  auto pieces = std::make_shared<db::LongTextPieces>(pool);
  // The pieces are taken only once their tables are in this build's form (or
  // the step found them made by another process at the same moment).
  asio::post(runtime.io(), [pool = std::move(pool), pieces] {
    (void)db::ensure_search_index(*pool);
    pieces->wake();
  });
  return pieces;
}

}  // namespace korvanta::app
