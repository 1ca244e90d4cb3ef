#pragma once
// The clip, tag and purge commands of the clip list and the settings screen:
// listing and search, editing, tag management, tag assignment, purges and
// purge settings. Every body is async and touches only the signed-in
// organization's clips and tags and the signed-in user's row.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/db/query.hpp"

namespace korvanta::clips {

// Registers the 23 bodies. Without a pool every body that needs the database
// answers "Database pool not available". Deleting clips records the store
// objects of their images; the sweeper, when given, then deletes them (without
// one they wait for the next sweeper's start).
void register_clip_commands(commands::Dispatcher& dispatcher, std::shared_ptr<db::DbPool> pool,
                            std::shared_ptr<ObjectSweeper> sweeper = nullptr);

// The ILIKE pattern of a search: the query taken literally ("\", "%" and "_"
// escaped with a backslash) between two "%".
std::string search_pattern(std::string_view query);

// The statement of get_my_entries: the organization's newest `limit` clips;
// with `with_pinned`, followed by every pinned clip older than those (one
// statement, so a pin never falls out of the list).
db::Query my_entries_query(const std::string& organization_id, std::int64_t limit, bool with_pinned);

// How a query too short for trigrams finds matches older than the newest
// clips: through the short search index (the database must have it), or by
// walking the organization's clips; and how a long text is tested: by what is
// kept beside it (the database must have the tables beside the clips), or,
// by_walk_reading_texts, by reading it.
enum class ShortQueries { by_pieces, by_walk, by_walk_reading_texts };

// The statement of search_entries: at most `limit` clips of the organization,
// newest first, whose text holds `query` literally, ignoring case; an image
// clip is found by what it is ("image"), never by its storage key. With a
// tag, only clips whose tag list holds that name exactly (an empty query then
// lists the newest clips holding it).
db::Query search_entries_query(const std::string& organization_id, std::string_view query, std::int64_t limit,
                               ShortQueries short_queries, const std::optional<std::string>& tag = std::nullopt);

}  // namespace korvanta::clips
