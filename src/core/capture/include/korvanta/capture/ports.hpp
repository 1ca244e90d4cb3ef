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

// A failure of the database or the object store, with its printable text.
struct StoreError {
  enum class Kind {
    Unreachable,  // the database or the store is out of reach (no connection): every clip
                  // fails alike until it is back
    Passing,      // this attempt failed in a way that may pass (a time-out, a failed commit, an
                  // upload cut short, a server out of resources, a 5xx, 408 or 429 answer);
                  // whether the services answer other requests tells whose failure it is
    Refusal,      // will not pass (a statement error, a 4xx answer other than 408 and 429)
  };
  std::string text;
  Kind kind = Kind::Unreachable;

  StoreError() = default;
  explicit StoreError(std::string t, bool passing = true)
      : text(std::move(t)), kind(passing ? Kind::Unreachable : Kind::Refusal) {}
  StoreError(std::string t, Kind k) : text(std::move(t)), kind(k) {}
  static StoreError refusal(std::string t) { return StoreError(std::move(t), Kind::Refusal); }
  static StoreError passing(std::string t) { return StoreError(std::move(t), Kind::Passing); }
  bool may_pass() const { return kind != Kind::Refusal; }
};

// The row a clip was stored in: its id (the existing row's when the content hash
// is known), whether it was inserted now rather than an existing row refreshed,
// and the stamp the row got, which any later refresh of it changes.
struct SavedClip {
  std::int64_t id = 0;
  bool inserted = false;
  UtcDateTime stamp;
};

// The clip repository as capture uses it.
class ClipStore {
 public:
  virtual ~ClipStore() = default;
  virtual Result<SavedClip, StoreError> save(db::NewClipboardEntry entry) = 0;
  // Deletes the row of an image clip that a newer image supersedes, only while it
  // is neither pinned nor tagged and still as `row` left it (no copy since, here
  // or on another machine, refreshed it): true when deleted, false when there was
  // no such row of that organization. The row's object key is recorded for
  // deletion from the store in the same statement.
  virtual Result<bool, StoreError> remove(const SavedClip& row, const std::string& organization_id) = 0;
  // Stores an image clip: runs upload, which puts the object under the entry's
  // key into the store, then saves the row, holding the key so that no deletion
  // of recorded objects deletes that object meanwhile. Answers upload's error,
  // or the row's.
  virtual Result<SavedClip, StoreError> store_image(const db::NewClipboardEntry& entry,
                                                    const std::function<Result<void, StoreError>()>& upload) {
    if (auto put = upload(); !put) return fail(std::move(put).error());
    return save(entry);
  }
  // Whether the database answers a request now (asked before a failure that may
  // pass is blamed on the clip rather than on the database being out of reach).
  virtual bool answers() { return true; }
};

class ImageStore {
 public:
  virtual ~ImageStore() = default;
  virtual Result<void, StoreError> upload(const std::string& key, std::vector<std::uint8_t> body,
                                          const std::string& content_type) = 0;
  // Whether the store answers a request about key now (asked, as the database
  // is, before a failure that may pass is blamed on the clip).
  virtual bool answers(const std::string& key) {
    (void)key;
    return true;
  }
  // A removed clip's key was recorded for deletion: wakes the deletion of the
  // recorded objects, which runs elsewhere (never on the caller's thread), and
  // returns at once. What the store leaves stays recorded for a later sweep.
  virtual void sweep_recorded(const std::string& key) = 0;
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
