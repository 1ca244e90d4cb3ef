/*
 * Derives an app name from a window title, taking the last part after " - " or else the title
 * itself, shortened when long.
 */
#include "korvanta/capture/source_app.hpp"

#include "korvanta/capture/ports.hpp"
#include "korvanta/util/unicode.hpp"

namespace korvanta::capture {

std::string source_app_from_title(std::string_view title) {
  constexpr std::string_view separator = " - ";
  constexpr std::size_t max_whole = 20;
  constexpr std::size_t cut_at = 17;

  // The text after the last of the non-overlapping separators, scanning from the start.
  std::size_t after_last = std::string_view::npos;
  // Each search resumes behind the whole separator, so " - - X" gives "- X" and not "X".
  for (std::size_t pos = title.find(separator); pos != std::string_view::npos;
       pos = title.find(separator, pos + separator.size())) {
    after_last = pos + separator.size();
  }
  if (after_last != std::string_view::npos) return std::string(title.substr(after_last));
  // Sizes are in bytes: 20 stay whole, while 21 are cut to at most 17 plus three dots.
  if (title.size() <= max_whole) return std::string(title);

  // Never split a character.
  return std::string(title.substr(0, unicode::code_point_start(title, cut_at))) + "...";
}

std::optional<SourceApp> foreground_source_app(ForegroundWindow& window) {
  std::optional<std::string> title = window.title();
  if (!title || title->empty()) return std::nullopt;
  std::string app = source_app_from_title(*title);
  return SourceApp{std::move(app), std::move(*title)};
}

}  // namespace korvanta::capture
