#pragma once
// Helpers shared by the database benchmarks: ending on a failure, the time
// since a start, and the server's own plan and execution time of a statement.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "korvanta/db/pool.hpp"

namespace korvanta::bench {

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(db::DbResult<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().text());
  return std::move(*r);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// EXPLAIN ANALYZE of a statement; returns the plan text and the execution time in ms.
inline std::pair<std::string, double> explain(db::DbPool& pool, const db::Query& q) {
  const db::Query e = q.with_sql("EXPLAIN (ANALYZE, BUFFERS, FORMAT TEXT) " + q.sql());
  auto rows = must(pool.fetch(e), "explain");
  std::string plan;
  double ms = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto line = must(rows[i].text("QUERY PLAN"), "plan line");
    plan += "    " + line + "\n";
    if (line.rfind("Execution Time: ", 0) == 0) ms = std::atof(line.c_str() + 16);
  }
  return {plan, ms};
}

struct Stats {
  double median, p95, worst;
};

inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
}

}  // namespace korvanta::bench
