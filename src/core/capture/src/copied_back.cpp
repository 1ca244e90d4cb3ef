/*
 * Remembers the hash of the last pixels copied back to the clipboard and of the last edited text,
 * so that capture can recognize them when they return. Asking about pixels leaves the note in
 * place, while an edited text is matched once and then forgotten. One mutex guards both notes.
 */
#include "korvanta/capture/copied_back.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "korvanta/capture/md5.hpp"

namespace korvanta::capture {
namespace {

// The page puts the edited text on the clipboard right after the edit's answer.
constexpr std::chrono::seconds kEditedTextLife{60};

std::mutex mutex;
std::string last_copied_back;  // empty: nothing copied back yet

struct EditedText {
  std::string md5;
  std::chrono::steady_clock::time_point noted_at;
};
std::optional<EditedText> last_edited;

}  // namespace

std::string note_copied_back_pixels(std::string md5_hex) {
  const std::lock_guard lock(mutex);
  return std::exchange(last_copied_back, std::move(md5_hex));
}

// `previous` is what note_copied_back_pixels() returned. It is restored only if no later note has
// taken the place of this one.
void withdraw_copied_back_pixels(const std::string& md5_hex, std::string previous) {
  const std::lock_guard lock(mutex);
  if (last_copied_back == md5_hex) last_copied_back = std::move(previous);
}

bool is_copied_back_pixels(const std::string& md5_hex) {
  const std::lock_guard lock(mutex);
  return !last_copied_back.empty() && last_copied_back == md5_hex;
}

void note_edited_text(const std::string& text) {
  EditedText noted{md5_hex(text), std::chrono::steady_clock::now()};
  const std::lock_guard lock(mutex);
  last_edited = std::move(noted);
}

bool take_edited_text(const std::string& text) {
  {
    const std::lock_guard lock(mutex);
    if (!last_edited) return false;
    if (std::chrono::steady_clock::now() - last_edited->noted_at > kEditedTextLife) {
      last_edited.reset();
      return false;
    }
  }
  // Hashing runs without the lock so a long text blocks nobody; the note may change meanwhile and
  // is therefore checked again.
  const std::string md5 = md5_hex(text);
  const std::lock_guard lock(mutex);
  if (!last_edited || last_edited->md5 != md5) return false;
  last_edited.reset();
  return true;
}

}  // namespace korvanta::capture
