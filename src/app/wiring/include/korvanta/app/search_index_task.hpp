#pragma once
// The clip search index of a database made before it existed is built in the
// background (it takes about a minute per million clips), never on start-up's
// or capture's path.
#include <memory>

#include "korvanta/app/runtime.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::app {

void spawn_search_index_step(Runtime& runtime, std::shared_ptr<db::DbPool> pool);

}  // namespace korvanta::app
