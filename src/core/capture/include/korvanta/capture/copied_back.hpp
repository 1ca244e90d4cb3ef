#pragma once
// The pixels the program itself put on the clipboard last (copy_image), by MD5.
// Capture stores such a picture like any other (its row is refreshed), but it is
// never a "previous version": it neither replaces the image saved before it nor
// is replaced by the next one, or two copy-backs in a row would delete a clip.
#include <string>

namespace korvanta::capture {

// Marks the pixels and answers the mark they replace (empty: none).
std::string note_copied_back_pixels(std::string md5_hex);
// A copy-back that failed: puts `previous` back while the mark is still md5_hex.
void withdraw_copied_back_pixels(const std::string& md5_hex, std::string previous);
bool is_copied_back_pixels(const std::string& md5_hex);

}  // namespace korvanta::capture
