#include "korvanta/accounts/account_commands.hpp"
#include "korvanta/db/transaction.hpp"
#include "korvanta/db/users_repository.hpp"
#include "korvanta/session/user_session.hpp"
#include "korvanta/util/console.hpp"
#include "korvanta/util/text.hpp"
#include "sign_in_common.hpp"

namespace korvanta::accounts {
namespace {

constexpr std::size_t kMaxOrganizationIdLength = 255;

// Clips and tags are trusted to the session's organization, so a new account may
// only start an organization that nobody uses yet: its own "org_<uid>", or an id
// outside the "org_" names that no user, clip or tag carries. The check and the insert share one
// transaction, and an advisory lock on the id keeps two sign-ups from both
// passing the check.
db::DbResult<bool> organization_in_use(db::PooledConnection& conn, const std::string& organization_id) {
  db::Query lock("SELECT pg_advisory_xact_lock(hashtext($1))");
  lock.bind("organization:" + organization_id);
  if (auto r = conn.execute(lock); !r) return r.failure();
  db::Query q(
      "SELECT EXISTS (SELECT 1 FROM users WHERE organization_id = $1)"
      " OR EXISTS (SELECT 1 FROM clipboard_entries WHERE organization_id = $1)"
      " OR EXISTS (SELECT 1 FROM tags WHERE organization_id = $1)"
      // A row without an organization signs in under its bare uid.
      " OR EXISTS (SELECT 1 FROM users WHERE organization_id IS NULL AND firebase_uid = $1) AS in_use");
  q.bind(organization_id);
  auto rows = conn.fetch(q);
  if (!rows) return rows.failure();
  if (rows->empty()) return fail(db::DbError::row_not_found());
  return (*rows)[0].boolean("in_use");
}

}  // namespace

commands::BodyResult signup_user(const AccountDeps& deps, const std::string& firebase_token,
                                 const std::string& display_name, const std::string& organization_id) {
  console::out("🔐 Starting signup_user command...");
  console::out("👤 Received display name: " + display_name);
  console::out("🏢 Received organization ID: " + organization_id);
  auto start = detail::start_sign_in(deps, firebase_token);
  if (!start) return start.failure();
  const auto& uid = start->user.uid;
  db::DbPool& pool = *start->pool;

  if (start->row) {
    console::out("❌ User already exists: " + start->row->email);
    return fail("User already exists. Please login instead.");
  }

  const db::NewUser new_user{uid, start->user.email, display_name, organization_id};
  console::out("📝 Creating user with data - Email: " + new_user.email +
               ", Display Name: " + detail::optional_debug(new_user.display_name));

  const auto refuse = [](const std::string& why) -> commands::BodyResult {
    console::out("❌ Failed to create user: " + why);
    return fail("Failed to create user: " + why);
  };
  if (text::trim(organization_id).empty()) return refuse("Organization ID must not be blank");
  // Clips keep their organization in a VARCHAR(255) column: a longer id would
  // make every clip of this account fail to save.
  if (text::utf8_length(organization_id) > kMaxOrganizationIdLength) {
    return refuse("Organization ID is too long (at most 255 characters)");
  }
  // "org_<uid>" is what the first login of <uid> creates: taking it early would
  // put that account's clips into this one's organization.
  const std::string own_organization = "org_" + uid;
  if (organization_id.starts_with("org_") && organization_id != own_organization) {
    return refuse("Organization ID is reserved for another account: " + organization_id);
  }

  std::optional<db::User> created;
  std::optional<std::string> refused;
  auto stored = db::with_transaction(pool, [&](db::PooledConnection& conn) -> db::DbResult<void> {
    if (organization_id != own_organization) {
      auto in_use = organization_in_use(conn, organization_id);
      if (!in_use) return in_use.failure();
      if (*in_use) {
        refused = "Organization ID is already in use: " + organization_id;
        return fail(db::DbError::plain(*refused));
      }
    }
    auto user = db::create_user(conn, new_user);
    if (!user) return user.failure();
    created = std::move(*user);
    return {};
  });
  if (refused) return refuse(*refused);
  if (!stored) {
    // create_user has printed its own failure line; the reply names the cause.
    console::out("❌ Failed to create user: " + stored.error().text());
    return fail("Failed to create user: " + stored.error().text());
  }
  console::out("✅ User created successfully - ID: " + std::to_string(created->id) + ", Email: " + created->email +
               ", Name: " + detail::optional_debug(created->display_name));
  session::set_user_session(created->firebase_uid, organization_id, created->email);
  console::out("👤 Session set for new user");
  return detail::profile_reply(*created);
}

}  // namespace korvanta::accounts
