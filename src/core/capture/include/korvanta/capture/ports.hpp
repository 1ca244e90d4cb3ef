#pragma once
// What the capture loop needs of the world, as small interfaces: the platform
// implements them for real, the tests with doubles.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "korvanta/db/records.hpp"
#include "korvanta/util/datetime.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::capture {

struct ClipboardError {
  enum class Kind {
    ContentNotAvailable,  // the clipboard holds nothing of the asked kind
    Unchanged,            // the content is the one handed out last; it was not fetched again
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;

  static ClipboardError not_available(
      std::string d = "The clipboard contents were not available in the requested format or the clipboard is empty.") {
    return {Kind::ContentNotAvailable, std::move(d)};
  }
  static ClipboardError other(std::string d) { return {Kind::Other, std::move(d)}; }
  static ClipboardError unchanged() { return {Kind::Unchanged, "The clipboard has not changed since the last read."}; }
  bool is_not_available() const { return kind == Kind::ContentNotAvailable; }
  bool is_unchanged() const { return kind == Kind::Unchanged; }
};

// An image as the clipboard delivers it: 8-bit RGBA, four bytes a pixel, row after row.
// The pixel buffer is immutable and shared, so a clipboard that has not changed
// may hand out the same buffer again.
struct ClipboardImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  // Names the content when the reader can tell (0: it cannot): the same id is
  // the same pixels. Once nobody holds the buffer it handed out, a reader may
  // hand out an unchanged image by its id alone, without pixels (a 4K image is
  // 32 MB decoded).
  std::uint64_t content_id = 0;

  std::size_t byte_count() const { return rgba ? rgba->size() : 0; }
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Valid UTF-8. A NUL character arrives as U+FFFD. The kind Unchanged: the
  // clipboard still holds the text read last (same owner, no new selection).
  virtual Result<std::string, ClipboardError> read_text() = 0;
  virtual Result<ClipboardImage, ClipboardError> read_image() = 0;
  // Drops whatever the access holds and connects anew (after an unexpected error).
  virtual void reinitialize() = 0;
  // Waits until the clipboard may have changed (its owner changed), the deadline
  // passes or stop is requested; true when a change was noticed. A change is
  // read for text only by a text read begun after it, and for images only by
  // an image read: one that came while a text was being fetched ends the next
  // wait at once. An access that cannot be told of changes just waits for the
  // deadline.
  virtual bool wait_for_change(std::chrono::steady_clock::time_point deadline, std::stop_token stop);
  // True while wait_for_change is woken by each change, not only by its deadline.
  virtual bool tells_changes() { return false; }
};

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The title of the window in the foreground as valid UTF-8; none when there is none.
  virtual std::optional<std::string> title() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual UtcDateTime utc_now() = 0;
  // Whole seconds since the Unix epoch (0 for a clock set before 1970).
  virtual std::uint64_t unix_seconds() = 0;
};

// A failure of the database or the object store, with its printable text: one
// that may pass (no connection, a time-out, a 5xx answer) or a refusal that
// will not (a statement error, a 4xx answer other than a time-out).
struct StoreError {
  std::string text;
  bool may_pass = true;

  StoreError() = default;
  explicit StoreError(std::string t, bool passing = true) : text(std::move(t)), may_pass(passing) {}
  static StoreError refusal(std::string t) { return StoreError(std::move(t), false); }
};

// The clip repository as capture uses it.
class ClipStore {
 public:
  virtual ~ClipStore() = default;
  // The id of the stored row (the existing row's id when the content hash is known).
  virtual Result<std::int64_t, StoreError> save(db::NewClipboardEntry entry) = 0;
  // True when the row of that organization was deleted, false when there was none.
  // An image row's object key is recorded for deletion from the store in the
  // same step, so the object goes later even when deleting it now fails.
  virtual Result<bool, StoreError> remove(std::int64_t id, const std::string& organization_id) = 0;
  // Runs body, which puts the object under key into the store and saves the row
  // holding it, so that no deletion of recorded objects deletes that object
  // between the two. The store answers body's error, or its own when it cannot
  // hold the key.
  virtual Result<void, StoreError> holding_object_key(const std::string& key,
                                                      const std::function<Result<void, StoreError>()>& body) {
    (void)key;
    return body();
  }
  // The object under key was deleted from the store: its record goes.
  virtual Result<void, StoreError> object_deleted(const std::string& key) {
    (void)key;
    return {};
  }
};

class ImageStore {
 public:
  virtual ~ImageStore() = default;
  virtual Result<void, StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                          const std::string& content_type) = 0;
  virtual Result<void, StoreError> remove(const std::string& key) = 0;
};

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual Result<void> emit(std::string_view event, std::string_view payload_json) = 0;
};

// The signed-in organization and the privacy filter switch.
class CaptureSettings {
 public:
  virtual ~CaptureSettings() = default;
  virtual std::optional<std::string> organization_id() = 0;
  virtual bool secret_filter_enabled() = 0;
  // The organization signed in when the program last ended, whose sign-in the
  // page restores after a start; none when nobody was.
  virtual std::optional<std::string> saved_organization_id() { return std::nullopt; }
  // Sign-ins and sign-outs since the start: while none has happened, the page
  // has not yet answered whether the saved sign-in is restored.
  virtual std::uint64_t session_changes() { return 0; }
};

// Where console lines go: one whole line per call.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view line) = 0;
  virtual void err(std::string_view line) = 0;
};

// The process's standard output and standard error.
Console& standard_console();
// The system clocks.
Clock& system_clock();

}  // namespace korvanta::capture
