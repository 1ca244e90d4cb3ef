#pragma once
// Deleting clips together with the record of their images' store objects.
#include <cstdint>
#include <memory>
#include <string>

#include "korvanta/clips/object_sweeper.hpp"
#include "korvanta/db/pool.hpp"

namespace korvanta::clips::detail {

using SweeperPtr = std::shared_ptr<ObjectSweeper>;

// What a DELETE of clipboard_entries appends so that deleting reports, per row,
// the object key of an image clip (NULL for other rows).
inline constexpr const char* kReturningImageKey = " RETURNING CASE WHEN content_type = 'image' THEN content END AS image_key";

// Runs the DELETE (ending in kReturningImageKey) and records the returned keys
// that lie in the organization's image folder, in one transaction; then asks
// the sweeper, when there is one, to delete the objects. The rows deleted.
db::DbResult<std::uint64_t> delete_clips(db::DbPool& pool, const db::Query& statement,
                                         const std::string& organization_id, const SweeperPtr& sweeper);

}  // namespace korvanta::clips::detail
