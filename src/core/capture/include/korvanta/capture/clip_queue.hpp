#pragma once
// The clips read from the clipboard and not yet stored, kept on disk: a folder
// (0700) with one file (0600) per clip, written and synced before the clip
// counts as queued and removed once it is stored. Clips copied during an outage
// therefore outlive a quit or a crash and are stored at the next start.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "korvanta/capture/ports.hpp"
#include "korvanta/db/records.hpp"
#include "korvanta/util/result.hpp"

namespace korvanta::capture {

// One clip as capture read it: the row to write (content, hashes, sources, the
// time it was copied, its organization) and, for an image, its PNG bytes, whose
// object key is the row's content.
struct QueuedClip {
  db::NewClipboardEntry entry;  // organization_id is always set
  std::vector<std::uint8_t> png;
  // An image that may replace, or be replaced by, an image of the same
  // application copied shortly before or after it (false for an image the
  // program put back on the clipboard, and for one whose application is unknown).
  bool replaceable = false;

  bool is_image() const { return entry.content_type == "image"; }
};

struct ClipQueueLimits {
  std::size_t max_clips = 10'000;
  std::uint64_t max_bytes = std::uint64_t{512} * 1024 * 1024;
};

class ClipQueue {
 public:
  // Opens (creating it 0700 when missing) the folder and takes in the clips a
  // previous run left there. The folder must be the user's and no link; a file
  // is taken in only when it is what the queue writes (named by a number the
  // queue gives, a regular file of the user's, 0600, no link): any other is
  // left where it is, with one line, never stored, and its number never given.
  // A file of the user's that does not read, or is larger than the whole queue
  // may hold, is removed with one line. New clips are numbered after the
  // queue's own files, so one file never costs the clips beside it.
  static Result<std::unique_ptr<ClipQueue>> open(std::filesystem::path folder, Console& console,
                                                 ClipQueueLimits limits = {});
  ClipQueue(const ClipQueue&) = delete;
  ClipQueue& operator=(const ClipQueue&) = delete;

  // Writes the clip and syncs it; only then is it queued. A clip that cannot be
  // written is kept in memory, with one line. When the queue is full, the oldest
  // clip not being stored right now is dropped, with one line. Answers the
  // clip's sequence number.
  std::uint64_t push(const QueuedClip& clip);
  // Removes a queued clip that is not being stored; false when it is gone
  // already (stored or dropped) or being stored right now.
  bool discard(std::uint64_t seq);

  // The oldest clip of the organization, read from disk, marked as being
  // stored until finish(); none when the organization has nothing queued.
  // Clips whose sequence numbers are in passed_over are left where they are.
  struct Taken {
    std::uint64_t seq = 0;
    QueuedClip clip;
  };
  std::optional<Taken> take_oldest(const std::string& organization_id, const std::set<std::uint64_t>& passed_over = {});
  // The clip taken is stored (or refused for good): its file is removed.
  void finish(std::uint64_t seq);
  // The clip taken stays queued (a failure that may pass).
  void put_back(std::uint64_t seq);

  // Waits until there have been more than `seen` pushes, the deadline passes or
  // stop is requested.
  void wait(std::chrono::steady_clock::time_point deadline, std::stop_token stop, std::uint64_t seen);

  std::size_t size() const;
  // The organizations that have clips queued, with their counts.
  std::map<std::string, std::size_t> organizations() const;
  // The queued clips of the organization after the sequence number, oldest first.
  std::vector<std::uint64_t> queued_after(const std::string& organization_id, std::uint64_t after) const;
  // Pushes so far (a worker compares it to tell new clips from old ones).
  std::uint64_t pushes() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  struct Item {
    std::string organization_id;
    std::uint64_t bytes = 0;
    std::int64_t copied_at_micros = 0;
    std::shared_ptr<const QueuedClip> in_memory;  // set when its file could not be written
  };
  ClipQueue(std::filesystem::path folder, Console& console, ClipQueueLimits limits);
  std::filesystem::path file_of(std::uint64_t seq) const;
  void drop_over_limit(std::unique_lock<std::mutex>& lock);
  void remove_file(std::uint64_t seq);
  // Takes the clip out of the queue, its file left alone; false when it was not queued.
  bool forget(std::uint64_t seq);

  std::filesystem::path folder_;
  Console& console_;
  ClipQueueLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable_any pushed_;
  std::map<std::uint64_t, Item> items_;  // by sequence number: copy order
  std::uint64_t bytes_ = 0;
  std::uint64_t next_seq_ = 1;
  std::set<std::uint64_t> left_out_;  // numbers of files in the folder that are not the queue's
  std::uint64_t pushes_ = 0;
  std::optional<std::uint64_t> in_flight_;
};

// The folder of the queue: $XDG_STATE_HOME (else ~/.local/state)/com.velun.korvanta/clip-queue.
std::optional<std::filesystem::path> default_clip_queue_folder();
// Where the queue goes when that folder cannot be used, the first that can:
// $XDG_RUNTIME_DIR/com.velun.korvanta/clip-queue, then the temporary folder's
// korvanta-clip-queue-{uid}. Always the same folders, so what one run queued
// there is stored by a later one.
std::vector<std::filesystem::path> fallback_clip_queue_folders();

// A file of the queue as bytes, and back (none for a file that does not read).
std::string encode_queued_clip(const QueuedClip& clip);
std::optional<QueuedClip> decode_queued_clip(std::string_view bytes);

}  // namespace korvanta::capture
