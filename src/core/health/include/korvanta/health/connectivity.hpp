#pragma once
// The diagnostic commands r2_health_check and test_db_connection. Neither needs
// a signed-in user and neither prints anything.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "korvanta/commands/dispatcher.hpp"
#include "korvanta/db/pool.hpp"
#include "korvanta/r2/objects.hpp"
#include "korvanta/util/datetime.hpp"

namespace korvanta::health {

inline constexpr const char* HEALTH_CHECK_KEY = "healthcheck/ping.txt";
inline constexpr const char* HEALTH_CHECK_CONTENT_TYPE = "text/plain";
inline constexpr const char* R2_HEALTH_OK = "R2 connectivity OK (write + read verified)";
inline constexpr const char* DB_CONNECTION_OK = "\u2705 Database connection working!";

// The object store and the clock as the health check uses them (the program
// passes the real ones; tests may hand in a store that answers other bytes).
struct HealthCheckPorts {
  std::function<Result<void>(std::string_view key, r2::Bytes body, std::string_view content_type)> upload =
      [](std::string_view key, r2::Bytes body, std::string_view type) {
        return r2::upload_object(key, std::move(body), type);
      };
  std::function<Result<r2::Bytes>(std::string_view key)> download = [](std::string_view key) {
    return r2::download_object(key);
  };
  std::function<UtcDateTime()> now = [] { return UtcDateTime::now(); };
};

// RFC 3339 with a numeric zero offset: "2024-05-01T10:20:30.120+00:00"; the
// fraction (3, 6 or 9 digits) only when the sub-second part is not zero.
std::string rfc3339_utc_offset(const UtcDateTime& t);
// "korvanta-r2-ok " and the time.
std::string health_check_body(const UtcDateTime& t);

// Writes the body, reads it back and compares the bytes.
commands::BodyResult r2_health_check(const HealthCheckPorts& ports);
// One "SELECT 1" through the pool (none counts as a failure too).
commands::BodyResult test_db_connection(const std::shared_ptr<db::DbPool>& pool);

void register_connectivity_commands(commands::Dispatcher& dispatcher, std::shared_ptr<db::DbPool> pool,
                                    HealthCheckPorts ports = {});

}  // namespace korvanta::health
