#pragma once
// The clip search index of a database made before it existed is built in the
// background (it takes about a minute per million clips), never on start-up's
// or capture's path; the tables beside the clips are brought to this build's
// form there too, and then the search pieces of the long texts are taken by a
// thread of their own.
#include <memory>

#include "korvanta/app/runtime.hpp"
#include "korvanta/db/long_text_pieces.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::app {

// Answers the owner of the thread taking the long texts' pieces (stopped at
// the program's end, after the pool's close), woken once the step has run.
std::shared_ptr<db::LongTextPieces> spawn_search_index_step(Runtime& runtime, std::shared_ptr<db::DbPool> pool);

}  // namespace korvanta::app
