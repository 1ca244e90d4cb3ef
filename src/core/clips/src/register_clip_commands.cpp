/*
 * Hands one dispatcher and one pool to each command family in turn, so a host registers all of
 * them with a single call. The sweeper goes only to the editing and purge families.
 */
#include "families.hpp"
#include "korvanta/clips/clip_commands.hpp"

namespace korvanta::clips {

void register_clip_commands(commands::Dispatcher& dispatcher, std::shared_ptr<db::DbPool> pool,
                            std::shared_ptr<ObjectSweeper> sweeper) {
  detail::register_listing_commands(dispatcher, pool);
  detail::register_editing_commands(dispatcher, pool, sweeper);
  detail::register_tag_commands(dispatcher, pool);
  detail::register_tag_assignment_commands(dispatcher, pool);
  detail::register_purge_commands(dispatcher, pool, sweeper);
  detail::register_purge_settings_commands(dispatcher, pool);
}

}  // namespace korvanta::clips
