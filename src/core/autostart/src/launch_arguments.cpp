/*
 * Finds out whether this process was started with the autostart flag, by comparing each argument
 * the kernel lists for it with that flag; a list that cannot be read counts as a start without it.
 */
#include <fstream>
#include <iterator>

#include "korvanta/autostart/autostart.hpp"

namespace korvanta::autostart {

bool is_autostart_launch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == AUTOSTART_ARG) return true;
  }
  return false;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // The last argument may come without its NUL and then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

bool is_autostart_launch() { return is_autostart_launch(process_arguments()); }

}  // namespace korvanta::autostart
