/*
 * Runs one libpq connection without blocking calls: connect() drives the handshake and exec()
 * drives a statement, and both sleep in wait_socket(), which watches the socket, the deadline and
 * the stop descriptors together. run() resolves named parameter types to oids, executes the
 * statement, then looks up the type names of the result columns, using the same connection for the
 * extra lookups. A failure that leaves the exchange with the server unfinished goes through
 * lost(), which sets broken_; exec() and wait_for_notification() then refuse further work. The two
 * type maps live as long as the connection, so a type is looked up once per connection.
 */
#include "connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "pg_types.hpp"

namespace korvanta::db {
namespace {

std::string first_line(std::string s) {
  const auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// libpq reports connection failures as one text; tell server refusals, TLS
// trouble and plain I/O apart the way the error kinds need.
Connection::ConnectError classify_connect_error(const std::string& message) {
  if (const auto fatal = message.find("FATAL:"); fatal != std::string::npos) {
    // 6 is the length of "FATAL:". From "... failed: FATAL:  role missing" this leaves "role
    // missing". There is no SQLSTATE to pass on, because a failed connect yields text and no
    // result object.
    std::string rest = message.substr(fatal + 6);
    rest.erase(0, rest.find_first_not_of(' '));
    return {DbError::database(first_line(rest), std::nullopt), false, false};
  }
  std::string detail = message;
  // 8 is the length of "failed: ". The text before it names the host and port; "connection to
  // server at ... failed: Connection refused" becomes "Connection refused". With several attempts
  // in the text, the first one's reason is reported.
  if (const auto failed = detail.find("failed: "); failed != std::string::npos) detail = detail.substr(failed + 8);
  detail = first_line(detail);
  const bool refused = detail.find("Connection refused") != std::string::npos;
  // "SSL" is looked for in the whole message, since the cuts above may have removed it from
  // detail. A refused connection stays an I/O error even then, so that its refused flag is set.
  if (message.find("SSL") != std::string::npos && !refused) return {DbError::tls(detail), false, false};
  return {DbError::io(detail), refused, false};
}

// libpq quotes parts of a URL it cannot parse, the password included; those
// texts reach the console and the pages, so every password of the URL is masked.
std::string without_passwords(std::string message, const std::string& url) {
  std::vector<std::string> secrets;
  if (const auto scheme = url.find("://"); scheme != std::string::npos) {
    const auto start = scheme + 3;
    const auto end = url.find_first_of("@/", start);
    if (end != std::string::npos && url[end] == '@') {
      const auto colon = url.find(':', start);
      // Without a colon find() gives npos, the largest value, so the comparison fails; the colon
      // before a port lies past end and fails too.
      if (colon < end) secrets.push_back(url.substr(colon + 1, end - colon - 1));
    }
  }
  // Covers both the URL query form (?password=x&...) and the keyword form (password = 'a b'),
  // where spaces may surround the equals sign. Names that end in "password", such as sslpassword,
  // match as well.
  for (auto at = url.find("password"); at != std::string::npos; at = url.find("password", at + 1)) {
    auto value = url.find_first_not_of(' ', at + 8);
    if (value == std::string::npos || url[value] != '=') continue;
    value = url.find_first_not_of(' ', value + 1);
    if (value == std::string::npos) continue;
    const bool quoted = url[value] == '\'';
    if (quoted) ++value;
    const auto end = url.find_first_of(quoted ? "'" : "& \t\n", value);
    secrets.push_back(url.substr(value, end == std::string::npos ? std::string::npos : end - value));
  }
  // Only where libpq shows a password: inside the URL, after "password=", or as a
  // quoted token; a short password elsewhere in the text is left alone.
  const auto mask = [&message](const std::string& before, const std::string& secret, const std::string& after) {
    const std::string shown = before + secret + after;
    const std::string masked = before + "********" + after;
    // The search resumes behind the mask. Starting again at the same place would loop forever on a
    // secret such as "*", because the masked text contains it again.
    for (auto at = message.find(shown); at != std::string::npos; at = message.find(shown, at + masked.size())) {
      message.replace(at, shown.size(), masked);
    }
  };
  for (const auto& secret : secrets) {
    // An empty secret would match each bare "password=" and put a mask where nothing was shown.
    if (secret.empty()) continue;
    mask(":", secret, "@");
    mask("password=", secret, "");
    mask("\"", secret, "\"");
  }
  return message;
}

// Results are allocated by libpq and have to go back through PQclear, so the shared_ptr in exec()
// carries this instead of the default delete.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};

// Polls `fds` (up to three: a socket and the stop descriptors) for at most the
// time left until `until`; -1 ignored. Answers poll's result (EINTR: 0).
int poll_until(std::array<pollfd, 3>& fds, Clock::time_point until) {
  // A deadline already past gives 0, a check without blocking. A distant one is cut to 1,000,000
  // ms, under 17 minutes, so a return of 0 does not prove the deadline was reached: callers
  // compare the clock themselves and loop.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, 1'000'000)));
  return r < 0 && errno == EINTR ? 0 : r;
}

// A hang-up or error counts as readable, so closing the other end of a stop pipe works as a stop
// just like writing to it.
bool readable(const pollfd& p) { return p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0; }

}  // namespace

bool stop_requested_before(const StopFds& stop, Clock::time_point until) {
  if (stop[0] < 0 && stop[1] < 0) {
    std::this_thread::sleep_until(until);
    return false;
  }
  while (true) {
    // poll skips negative descriptors, so the unused socket slot and a missing stop descriptor
    // need no special case.
    std::array<pollfd, 3> fds{pollfd{-1, 0, 0}, pollfd{stop[0], POLLIN, 0}, pollfd{stop[1], POLLIN, 0}};
    const int r = poll_until(fds, until);
    if (r < 0) return false;
    // Checked before the clock, so a stop that is already readable is reported even when `until`
    // has passed.
    if (readable(fds[1]) || readable(fds[2])) return true;
    if (Clock::now() >= until) return false;
  }
}

Result<void, DbError> Connection::check_url(const std::string& url) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
  if (opts == nullptr) {
    // first_line() takes a copy, which has to happen before err is freed below. err stays null
    // when libpq could not even allocate the message.
    std::string msg = err != nullptr ? first_line(err) : "invalid connection URL";
    PQfreemem(err);
    return fail(DbError::configuration(without_passwords(std::move(msg), url)));
  }
  PQconninfoFree(opts);
  return {};
}

Result<std::unique_ptr<Connection>, Connection::ConnectError> Connection::connect(const std::string& url,
                                                                                  Clock::time_point deadline,
                                                                                  StopFds stop) {
  const char* keys[] = {"dbname", "client_encoding", "application_name", nullptr};
  // The final argument 1 makes libpq expand the URL given as dbname. Entries after it override the
  // same options in the URL, so the encoding is UTF8 whatever the URL asks for; moving dbname to
  // the end would reverse that.
  const char* values[] = {url.c_str(), "UTF8", "korvanta", nullptr};
  PGconn* conn = PQconnectStartParams(keys, values, 1);
  if (conn == nullptr) return Failure<ConnectError>{{DbError::io("out of memory"), false, false}};
  if (PQstatus(conn) == CONNECTION_BAD) {
    // Failing before any network attempt means libpq refused an option value.
    const std::string message = PQerrorMessage(conn);
    // No Connection owns conn yet, so it is released by hand, after the message has been copied
    // out of it.
    PQfinish(conn);
    if (message.find("failed:") == std::string::npos) {
      return Failure<ConnectError>{{DbError::configuration(without_passwords(first_line(message), url)), false, false}};
    }
    return Failure<ConnectError>{classify_connect_error(without_passwords(message, url))};
  }
  // Server notices ("... does not exist, skipping") are not ours to print.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // From here c owns conn, and each early return below closes it through the destructor.
  std::unique_ptr<Connection> c(new Connection(conn, stop));
  // libpq requires the first wait to be for writing, before PQconnectPoll has been called at all.
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  while (st != PGRES_POLLING_OK) {
    if (st == PGRES_POLLING_FAILED) {
      return Failure<ConnectError>{classify_connect_error(without_passwords(PQerrorMessage(conn), url))};
    }
    if (!c->wait_socket(st == PGRES_POLLING_WRITING, deadline)) {
      if (c->stopped_) return Failure<ConnectError>{{DbError::pool_closed(), false, false, true}};
      return Failure<ConnectError>{{DbError::pool_timed_out(), false, true}};
    }
    st = PQconnectPoll(conn);
  }
  // Switched on once the handshake is done. Sending may now leave data in libpq's buffer, which is
  // why exec() has to flush.
  if (PQsetnonblocking(conn, 1) != 0) {
    return Failure<ConnectError>{{DbError::io(first_line(PQerrorMessage(conn))), false, false}};
  }
  return c;
}

Connection::~Connection() { PQfinish(conn_); }

bool Connection::in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

bool Connection::wait_socket(bool for_write, Clock::time_point deadline) {
  // Asked anew for each wait, because libpq may change sockets during the handshake, for example
  // when it moves on to another address.
  const int fd = PQsocket(conn_);
  if (fd < 0) return false;
  while (true) {
    if (Clock::now() >= deadline) return false;
    std::array<pollfd, 3> fds{pollfd{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0},
                              pollfd{stop_[0], POLLIN, 0}, pollfd{stop_[1], POLLIN, 0}};
    const int r = poll_until(fds, deadline);
    if (r < 0) return false;
    // The stop is looked at before the socket, so a steady flow of data cannot hold it off.
    if (readable(fds[1]) || readable(fds[2])) {
      stopped_ = true;
      return false;
    }
    // An error or hang-up on the socket also counts as ready; the libpq call that follows is the
    // one to report it.
    if (r > 0) return true;
  }
}

DbResult<bool> Connection::wait_for_notification(Clock::time_point deadline) {
  if (broken_ || PQstatus(conn_) != CONNECTION_OK) return fail(lost("connection is closed"));
  const auto take = [this] {
    bool any = false;
    while (PGnotify* n = PQnotifies(conn_)) {
      any = true;
      PQfreemem(n);
    }
    return any;
  };
  // The queue is emptied before the first wait: a notification that came in with an earlier answer
  // already sits in libpq's memory, and the socket would not signal it again.
  while (!take()) {
    if (!wait_socket(false, deadline)) {
      if (stopped_) return fail(lost("connection pool closed"));
      // Unlike in exec(), running out of time does no harm here: no statement is under way, so the
      // connection stays usable.
      return false;
    }
    if (PQconsumeInput(conn_) == 0) return fail(lost(first_line(PQerrorMessage(conn_))));
  }
  return true;
}

DbError Connection::lost(const std::string& what) {
  broken_ = true;
  return DbError::io(what);
}

DbResult<std::shared_ptr<pg_result>> Connection::exec(const std::string& sql, const std::vector<QueryParam>& params,
                                                      const std::vector<unsigned>& oids, Clock::time_point deadline) {
  if (broken_ || PQstatus(conn_) != CONNECTION_OK) return fail(lost("connection is closed"));
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats(params.size(), 1);
  values.reserve(params.size());
  for (const auto& p : params) {
    // A null pointer sends SQL NULL, while an empty value keeps a non-null pointer with length 0.
    // The pointers refer to the bytes in params, so nothing may change those before the send
    // below.
    values.push_back(p.bytes ? p.bytes->data() : nullptr);
    lengths.push_back(p.bytes ? static_cast<int>(p.bytes->size()) : 0);
  }
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), oids.data(), values.data(), lengths.data(),
                        formats.data(), 1) == 0) {
    return fail(lost(first_line(PQerrorMessage(conn_))));
  }
  // Send everything, then read until libpq has the whole answer.
  while (true) {
    const int f = PQflush(conn_);
    if (f == 0) break;
    if (f < 0) return fail(lost(first_line(PQerrorMessage(conn_))));
    // Part of the statement may already be with the server, so the connection is given up rather
    // than reused.
    if (!wait_socket(true, deadline)) return fail(lost(stopped_ ? "connection pool closed" : "statement timed out"));
  }
  std::shared_ptr<pg_result> last;
  std::optional<DbError> error;
  while (true) {
    // PQgetResult would block while the answer is incomplete, past the deadline, so input is
    // collected until libpq is no longer busy.
    while (PQisBusy(conn_) != 0) {
      if (!wait_socket(false, deadline)) return fail(lost(stopped_ ? "connection pool closed" : "statement timed out"));
      if (PQconsumeInput(conn_) == 0) return fail(lost(first_line(PQerrorMessage(conn_))));
    }
    PGresult* r = PQgetResult(conn_);
    // Null marks the end of the answer. The loop goes on to it even after an error, because libpq
    // accepts no new statement before then.
    if (r == nullptr) break;
    std::shared_ptr<pg_result> res(r, ResultDeleter{});
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        last = res;
        break;
      case PGRES_FATAL_ERROR:
      case PGRES_NONFATAL_ERROR: {
        if (error) break;
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        // No primary field means libpq itself made up the error, and a bad status means the
        // session ended with it; both break the connection. An ordinary refusal, such as a unique
        // violation with code 23505, leaves it usable.
        if (primary == nullptr || PQstatus(conn_) != CONNECTION_OK) {
          error = lost(first_line(PQresultErrorMessage(r)));
        } else {
          error = DbError::database(primary, code ? std::optional<std::string>(code) : std::nullopt);
        }
        break;
      }
      default:
        if (!error)
          error = DbError::protocol("unexpected result status " + std::string(PQresStatus(PQresultStatus(r))));
        break;
    }
  }
  if (error) return fail(std::move(*error));
  if (!last) return fail(DbError::protocol("no result"));
  return last;
}

DbResult<unsigned> Connection::oid_of_type(const std::string& name, Clock::time_point deadline) {
  if (auto it = oid_by_name_.find(name); it != oid_by_name_.end()) return it->second;
  std::vector<QueryParam> p{QueryParam{pg::TEXT, {}, name}};
  auto res = exec("SELECT to_regtype($1)::oid", p, {pg::TEXT}, deadline);
  if (!res) return res.failure();
  // to_regtype answers null for an unknown name instead of raising an error. The miss is not
  // cached, so a type created later is found.
  if (PQntuples(res->get()) != 1 || PQgetisnull(res->get(), 0, 0) != 0) {
    return fail(DbError::database("type \"" + name + "\" does not exist", "42704"));
  }
  // Results are requested in binary, so an oid arrives as four big-endian bytes: 00 00 00 19 is
  // 25.
  const unsigned oid = pg::get_be32(PQgetvalue(res->get(), 0, 0));
  oid_by_name_[name] = oid;
  // Filling the reverse map too saves name_of_type() a round trip when a result has a column of
  // this type.
  name_by_oid_[oid] = name;
  return oid;
}

DbResult<std::string> Connection::name_of_type(unsigned oid, Clock::time_point deadline) {
  if (auto n = pg::builtin_type_name(oid); !n.empty()) return std::string(n);
  if (auto it = name_by_oid_.find(oid); it != name_by_oid_.end()) return it->second;
  std::string b;
  pg::put_be32(b, oid);
  std::vector<QueryParam> p{QueryParam{pg::OID, {}, b}};
  auto res = exec("SELECT typname::text FROM pg_catalog.pg_type WHERE oid = $1", p, {pg::OID}, deadline);
  if (!res) return res.failure();
  // A type without a catalog row goes by its number, for example "16401", and that text is cached
  // as well.
  std::string name = PQntuples(res->get()) == 1 ? std::string(PQgetvalue(res->get(), 0, 0)) : std::to_string(oid);
  name_by_oid_[oid] = name;
  return name;
}

DbResult<Rows> Connection::run(const Query& query, Clock::time_point deadline) {
  if (query.encode_error()) return fail(DbError::encode(*query.encode_error()));
  std::vector<unsigned> oids;
  oids.reserve(query.params().size());
  for (const auto& p : query.params()) {
    if (p.type_name.empty()) {
      oids.push_back(p.type_oid);
    } else {
      // The first use of a named type costs a round trip, which counts against the same deadline
      // as the statement.
      auto oid = oid_of_type(p.type_name, deadline);
      if (!oid) return oid.failure();
      oids.push_back(*oid);
    }
  }
  auto res = exec(query.sql(), query.params(), oids, deadline);
  if (!res) return res.failure();
  const int n = PQnfields(res->get());
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    // A further statement is possible here because exec() has read the answer to its end; res
    // keeps its own data meanwhile. A command without columns skips the loop.
    auto name = name_of_type(PQftype(res->get(), i), deadline);
    if (!name) return name.failure();
    names.push_back(std::move(*name));
  }
  return Rows(std::move(*res), std::move(names));
}

bool Connection::ping(Clock::time_point deadline) {
  // The server answers an empty statement with its own status, so a success proves a full round
  // trip without touching a table.
  auto res = exec("", {}, {}, deadline);
  return res.ok() && PQresultStatus(res->get()) == PGRES_EMPTY_QUERY;
}

}  // namespace korvanta::db
