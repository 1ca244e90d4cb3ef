// assign_tag_to_entry, remove_tag_from_entry.
#include <algorithm>

#include "families.hpp"
#include "korvanta/clips/tag_text.hpp"
#include "korvanta/db/clip_repository.hpp"
#include "korvanta/db/transaction.hpp"
#include "signed_in.hpp"
#include "tag_name.hpp"

namespace korvanta::clips::detail {
namespace {

using commands::BodyResult;
using commands::CallContext;
using commands::Kind;

using ListChange = void (*)(std::vector<std::string>&, const std::string&);

void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void remove_name(std::vector<std::string>& names, const std::string& name) { std::erase(names, name); }

// Reads the clip under a row lock, changes its list and stores it in one
// transaction, so concurrent changes of one clip never lose each other.
BodyResult change_tags(const PoolPtr& pool, std::int64_t entry_id, const std::string& name, ListChange change,
                       const char* failure) {
  auto in = signed_in(pool);
  if (!in) return in.failure();
  std::optional<db::ClipboardEntry> updated;
  auto done = db::with_transaction(in->pool, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    auto entry = db::lock_clipboard_entry(conn, entry_id, in->org());
    if (!entry) return entry.failure();
    if (!*entry) {
      return fail(db::DbError::plain("Clipboard entry not found"));
    }
    auto names = read_tag_list((*entry)->tags);
    change(names, name);
    auto stored = db::update_clipboard_entry(conn, entry_id, std::nullopt, stored_tag_list(names), in->org());
    if (!stored) return stored.failure();
    updated = std::move(*stored);
    return {};
  });
  if (!done) return failed(failure, done.error());
  return commands::ok_json(db::clipboard_entry_to_json_value(*updated));
}

// The name a change works with, or the reply refusing it.
using NameRule = Result<std::string> (*)(const std::string&);

// A clip's tag list takes only names a tag could have (create_tag's rule).
Result<std::string> assignable_name(const std::string& name) {
  auto valid = valid_tag_name(name);
  if (!valid) return fail(kBadTagName);
  return std::move(*valid);
}

// Any name may be taken off, so names stored before the rule can be removed.
Result<std::string> any_name(const std::string& name) { return name; }

void add_assignment(commands::Dispatcher& d, const PoolPtr& pool, const char* command, NameRule rule,
                    ListChange change, const char* failure) {
  d.add(command, Kind::async, [pool, rule, change, failure](const CallContext& call) -> BodyResult {
    const auto args = call.arguments();
    auto id = args.i64("clipboardEntryId");
    if (!id) return id.failure();
    auto name = args.string("tagName");
    if (!name) return name.failure();
    auto taken = rule(*name);
    if (!taken) return taken.failure();
    return change_tags(pool, *id, *taken, change, failure);
  });
}

}  // namespace

void register_tag_assignment_commands(commands::Dispatcher& d, const PoolPtr& pool) {
  add_assignment(d, pool, "assign_tag_to_entry", assignable_name, add_name, "Failed to assign tag: ");
  add_assignment(d, pool, "remove_tag_from_entry", any_name, remove_name, "Failed to remove tag: ");
}

}  // namespace korvanta::clips::detail
