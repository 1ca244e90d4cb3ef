/*
 * Sorts a copied text into a kind by simple checks and builds its database entry, with the MD5 of
 * the untrimmed text as content hash and no organization set.
 */
#include "korvanta/capture/classification.hpp"

#include <utility>

#include "korvanta/capture/md5.hpp"
#include "korvanta/util/unicode.hpp"

namespace korvanta::capture {
namespace {

bool is_numeric_text(std::string_view text) {
  bool numeric = true;
  unicode::for_each_code_point(
      text, [&](char32_t c) { numeric = numeric && (unicode::is_numeric(c) || unicode::is_white_space(c)); });
  return numeric;
}

}  // namespace

// The first match wins: a web address that holds '@' and '.' is still a url. An empty text is
// numeric, as no character fails the test.
std::string classify_content_type(std::string_view text) {
  if (text.starts_with("http://") || text.starts_with("https://")) return "url";
  if (text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos) return "email";
  if (is_numeric_text(text)) return "numeric";
  return "text";
}

db::NewClipboardEntry new_clipboard_entry(std::string text, std::string source_app, std::string source_window,
                                          UtcDateTime captured_at) {
  db::NewClipboardEntry entry;
  entry.content_type = classify_content_type(text);
  // Kind and hash are taken before the move below gives text away.
  entry.content_hash = md5_hex(text);
  entry.content = std::move(text);
  entry.source_app = std::move(source_app);
  entry.source_window = std::move(source_window);
  entry.timestamp = captured_at;
  return entry;
}

}  // namespace korvanta::capture
