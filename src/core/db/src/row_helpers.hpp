/*
 * Applies a caller's decode function, which returns a DbResult for one row, to a query result and
 * passes on the first failure.
 */
#pragma once
// Decoding a result into records: all rows, or the first one when there is one.
#include <optional>
#include <vector>

#include "korvanta/db/rows.hpp"

namespace korvanta::db::detail {

// decltype does not run decode(rows[0]), so a result without rows is fine and gives an empty
// vector. A failed row drops the items decoded before it.
template <class Decode>
auto decode_all(const Rows& rows, Decode decode)
    -> DbResult<std::vector<typename decltype(decode(rows[0]))::value_type>> {
  using T = typename decltype(decode(rows[0]))::value_type;
  std::vector<T> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto item = decode(rows[i]);
    if (!item) return item.failure();
    out.push_back(std::move(*item));
  }
  return out;
}

// No row is a success with an empty optional; a failed query or decode is a failure. Rows after
// the first are ignored.
template <class Decode>
auto decode_first(DbResult<Rows> rows, Decode decode)
    -> DbResult<std::optional<typename decltype(decode((*rows)[0]))::value_type>> {
  using T = typename decltype(decode((*rows)[0]))::value_type;
  if (!rows) return rows.failure();
  if (rows->empty()) return std::optional<T>{};
  auto item = decode((*rows)[0]);
  if (!item) return item.failure();
  return std::optional<T>(std::move(*item));
}

}  // namespace korvanta::db::detail
