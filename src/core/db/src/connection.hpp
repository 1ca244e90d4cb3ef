#pragma once
// One libpq connection driven through the non-blocking API, so that connecting
// and every statement end at a deadline instead of hanging.
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvanta/db/error.hpp"
#include "korvanta/db/query.hpp"
#include "korvanta/db/rows.hpp"

struct pg_conn;

namespace korvanta::db {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  struct ConnectError {
    DbError error;
    bool refused = false;  // the server refused the TCP connection: worth retrying
    bool timed_out = false;
  };

  // Validates a connection URL; the text of a configuration error otherwise.
  static Result<void, DbError> check_url(const std::string& url);
  static Result<std::unique_ptr<Connection>, ConnectError> connect(const std::string& url, Clock::time_point deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DbResult<Rows> run(const Query& query, Clock::time_point deadline);
  // A round trip without a statement (an empty query), to tell a live connection.
  bool ping(Clock::time_point deadline);

  bool broken() const { return broken_; }
  // Inside a transaction (or unknown): such a connection must not serve the next caller.
  bool in_transaction() const;
  Clock::time_point created_at() const { return created_at_; }

 private:
  explicit Connection(pg_conn* conn) : conn_(conn), created_at_(Clock::now()) {}
  DbResult<std::shared_ptr<struct pg_result>> exec(const std::string& sql, const std::vector<QueryParam>& params,
                                                   const std::vector<unsigned>& oids, Clock::time_point deadline);
  DbResult<unsigned> oid_of_type(const std::string& name, Clock::time_point deadline);
  DbResult<std::string> name_of_type(unsigned oid, Clock::time_point deadline);
  bool wait_socket(bool for_write, Clock::time_point deadline);
  DbError lost(const std::string& what);

  pg_conn* conn_;
  Clock::time_point created_at_;
  bool broken_ = false;
  std::unordered_map<std::string, unsigned> oid_by_name_;
  std::unordered_map<unsigned, std::string> name_by_oid_;
};

}  // namespace korvanta::db
