#include "korvanta/capture/copied_back.hpp"

#include <mutex>
#include <utility>

namespace korvanta::capture {
namespace {

std::mutex mutex;
std::string last_copied_back;  // empty: nothing copied back yet

}  // namespace

std::string note_copied_back_pixels(std::string md5_hex) {
  const std::lock_guard lock(mutex);
  return std::exchange(last_copied_back, std::move(md5_hex));
}

void withdraw_copied_back_pixels(const std::string& md5_hex, std::string previous) {
  const std::lock_guard lock(mutex);
  if (last_copied_back == md5_hex) last_copied_back = std::move(previous);
}

bool is_copied_back_pixels(const std::string& md5_hex) {
  const std::lock_guard lock(mutex);
  return !last_copied_back.empty() && last_copied_back == md5_hex;
}

}  // namespace korvanta::capture
