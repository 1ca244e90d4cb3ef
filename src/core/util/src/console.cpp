/*
 * Prints whole lines to standard output or standard error; one mutex serves both streams, so lines
 * written here by different threads do not interleave even when both reach the same terminal.
 */
#include "korvanta/util/console.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace korvanta::console {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view line) {
  // Joined before locking, so the lock covers just the write and the flush.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const std::lock_guard lock(console_mutex());
  std::fwrite(buf.data(), 1, buf.size(), stream);
  std::fflush(stream);
}

}  // namespace

void out(std::string_view line) { write_line(stdout, line); }
void err(std::string_view line) { write_line(stderr, line); }

}  // namespace korvanta::console
