#pragma once
// What the program itself put on the clipboard.
// - The pixels it copied back last (copy_image), by MD5. Capture stores such a
//   picture like any other (its row is refreshed), but it is never a "previous
//   version": it neither replaces the image saved before it nor is replaced by
//   the next one, or two copy-backs in a row would delete a clip.
// - The text of the clip edited last (update_entry_content), which the page
//   then puts on the clipboard: its row already holds it, so capture takes it
//   as stored (once, within a minute of the edit) instead of adding a second row.
#include <string>

namespace korvanta::capture {

// Marks the pixels and answers the mark they replace (empty: none).
std::string note_copied_back_pixels(std::string md5_hex);
// A copy-back that failed: puts `previous` back while the mark is still md5_hex.
void withdraw_copied_back_pixels(const std::string& md5_hex, std::string previous);
bool is_copied_back_pixels(const std::string& md5_hex);

void note_edited_text(const std::string& text);
// True (once) when the text is the one noted by the last edit.
bool take_edited_text(const std::string& text);

}  // namespace korvanta::capture
