/*
 * Implements two diagnostic commands, one for the object store and one for the database. The store
 * check uploads a text holding the current time, downloads the same key and compares; the database
 * check runs one trivial query. Each stops at its first failure and returns it as the result.
 */
#include "korvanta/health/connectivity.hpp"

#include "korvanta/r2/response_text.hpp"
#include "korvanta/util/json.hpp"

namespace korvanta::health {

std::string rfc3339_utc_offset(const UtcDateTime& t) {
  std::string s = to_rfc3339(t);
  // Swaps the "Z" suffix for a numeric offset: "10:20:30Z" becomes "10:20:30+00:00".
  if (!s.empty() && s.back() == 'Z') s.pop_back();
  return s + "+00:00";
}

std::string health_check_body(const UtcDateTime& t) { return "korvanta-r2-ok " + rfc3339_utc_offset(t); }

commands::BodyResult r2_health_check(const HealthCheckPorts& ports) {
  // The time in the body makes an object left by an earlier check show up as a mismatch.
  const std::string sent = health_check_body(ports.now());
  auto uploaded = ports.upload(HEALTH_CHECK_KEY, r2::Bytes(sent.begin(), sent.end()), HEALTH_CHECK_CONTENT_TYPE);
  if (!uploaded) return uploaded.failure();
  auto downloaded = ports.download(HEALTH_CHECK_KEY);
  if (!downloaded) return downloaded.failure();
  // Converted to text so that the mismatch message can quote what came back.
  const std::string got = r2::lossy_utf8(*downloaded);
  if (got != sent) return fail("R2 read-back mismatch: sent " + sent + ", got " + got);
  return commands::ok_json(json::Value(R2_HEALTH_OK));
}

commands::BodyResult test_db_connection(const std::shared_ptr<db::DbPool>& pool) {
  // A missing pool is reported as a failed connection, not dereferenced.
  if (!pool) return fail(std::string("Database connection failed: no database pool"));
  auto rows = pool->fetch(db::Query("SELECT 1"));
  if (!rows) return fail("Database connection failed: " + rows.error().text());
  return commands::ok_json(json::Value(DB_CONNECTION_OK));
}

void register_connectivity_commands(commands::Dispatcher& dispatcher, std::shared_ptr<db::DbPool> pool,
                                    HealthCheckPorts ports) {
  using commands::CallContext;
  using commands::Kind;
  auto shared_ports = std::make_shared<const HealthCheckPorts>(std::move(ports));
  dispatcher.add("r2_health_check", Kind::async,
                 [shared_ports](const CallContext&) { return r2_health_check(*shared_ports); });
  dispatcher.add("test_db_connection", Kind::async,
                 [pool = std::move(pool)](const CallContext&) { return test_db_connection(pool); });
}

}  // namespace korvanta::health
