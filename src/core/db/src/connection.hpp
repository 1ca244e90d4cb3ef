#pragma once
// One libpq connection driven through the non-blocking API, so that connecting
// and every statement end at a deadline instead of hanging.
#include <array>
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

// Descriptors whose readability ends every wait of a connection at once (the
// pool's close, a stop asked for during start-up); -1 for none.
using StopFds = std::array<int, 2>;
inline constexpr StopFds no_stop_fds{-1, -1};

// Waits until `until`; answers true at once when one of the stop descriptors is
// (or becomes) readable.
bool stop_requested_before(const StopFds& stop, Clock::time_point until);

class Connection {
 public:
  struct ConnectError {
    DbError error;
    bool refused = false;  // the server refused the TCP connection: worth retrying
    bool timed_out = false;
    bool stopped = false;  // a stop descriptor ended the wait
  };

  // Validates a connection URL; the text of a configuration error otherwise.
  static Result<void, DbError> check_url(const std::string& url);
  // The connection keeps watching `stop` for its every wait, statements included.
  static Result<std::unique_ptr<Connection>, ConnectError> connect(const std::string& url, Clock::time_point deadline,
                                                                   StopFds stop = no_stop_fds);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DbResult<Rows> run(const Query& query, Clock::time_point deadline);
  // A round trip without a statement (an empty query), to tell a live connection.
  bool ping(Clock::time_point deadline);
  // Waits for a notification on a channel this connection LISTENs on, until
  // `deadline`: whether one came (every one that came is taken).
  DbResult<bool> wait_for_notification(Clock::time_point deadline);

  // The descriptors later waits watch (connect()'s own may differ).
  void watch_for_stop(StopFds stop) { stop_ = stop; }

  bool broken() const { return broken_; }
  // Takes the connection out of service: it is closed instead of serving another caller.
  void discard() { broken_ = true; }
  // Inside a transaction (or unknown): such a connection must not serve the next caller.
  bool in_transaction() const;
  Clock::time_point created_at() const { return created_at_; }

 private:
  Connection(pg_conn* conn, StopFds stop) : conn_(conn), created_at_(Clock::now()), stop_(stop) {}
  DbResult<std::shared_ptr<struct pg_result>> exec(const std::string& sql, const std::vector<QueryParam>& params,
                                                   const std::vector<unsigned>& oids, Clock::time_point deadline);
  DbResult<unsigned> oid_of_type(const std::string& name, Clock::time_point deadline);
  DbResult<std::string> name_of_type(unsigned oid, Clock::time_point deadline);
  // False at the deadline, on a poll error, or when a stop descriptor is readable (stopped_).
  bool wait_socket(bool for_write, Clock::time_point deadline);
  DbError lost(const std::string& what);

  pg_conn* conn_;
  Clock::time_point created_at_;
  StopFds stop_;
  bool broken_ = false;
  bool stopped_ = false;
  std::unordered_map<std::string, unsigned> oid_by_name_;
  std::unordered_map<unsigned, std::string> name_by_oid_;
};

}  // namespace korvanta::db
