/*
 * Declares the functions that add clip commands to a dispatcher, each family taking the shared
 * database pool.
 */
#pragma once
// Each family of bodies registers itself; register_clip_commands calls them all.
#include <memory>

#include "clip_deletion.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::clips::detail {

using PoolPtr = std::shared_ptr<db::DbPool>;

// The handlers capture the pointer by value, so the pool lives at least as long as they do.
void register_listing_commands(commands::Dispatcher& d, const PoolPtr& pool);
// A null sweeper is possible, since start_object_sweeper returns one for a null pool; delete_clips
// then still records image keys but requests no sweep.
void register_editing_commands(commands::Dispatcher& d, const PoolPtr& pool, const SweeperPtr& sweeper);
void register_tag_commands(commands::Dispatcher& d, const PoolPtr& pool);
void register_tag_assignment_commands(commands::Dispatcher& d, const PoolPtr& pool);
void register_purge_commands(commands::Dispatcher& d, const PoolPtr& pool, const SweeperPtr& sweeper);
void register_purge_settings_commands(commands::Dispatcher& d, const PoolPtr& pool);

}  // namespace korvanta::clips::detail
